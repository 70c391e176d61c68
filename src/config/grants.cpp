#include "config/grants.hpp"

#include <algorithm>
#include <array>

#include "build_settings.hpp"
#include "config/origins.hpp"
#include "config/path_pattern.hpp"

namespace velqo::config {
namespace {

// Granted to "main" and "splashscreen" on the embedded pages and on every remote origin.
constexpr std::array<std::string_view, 174> shared_keys = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|shell_version",
    "plugin:app|version",
    "plugin:autostart|disable",
    "plugin:autostart|enable",
    "plugin:autostart|is_enabled",
    "plugin:clipboard-manager|clear",
    "plugin:clipboard-manager|read_image",
    "plugin:clipboard-manager|read_text",
    "plugin:clipboard-manager|write_html",
    "plugin:clipboard-manager|write_image",
    "plugin:clipboard-manager|write_text",
    "plugin:deep-link|get_current",
    "plugin:dialog|ask",
    "plugin:dialog|confirm",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:fs|exists",
    "plugin:fs|mkdir",
    "plugin:fs|open",
    "plugin:fs|read_dir",
    "plugin:fs|read_file",
    "plugin:fs|read_text_file",
    "plugin:fs|read_text_file_lines",
    "plugin:fs|read_text_file_lines_next",
    "plugin:fs|write",
    "plugin:fs|write_file",
    "plugin:global-shortcut|is_registered",
    "plugin:global-shortcut|register",
    "plugin:global-shortcut|unregister",
    "plugin:http|fetch",
    "plugin:http|fetch_cancel",
    "plugin:http|fetch_read_body",
    "plugin:http|fetch_send",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:log|log",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    "plugin:opener|open_path",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:os|arch",
    "plugin:os|exe_extension",
    "plugin:os|family",
    "plugin:os|locale",
    "plugin:os|os_type",
    "plugin:os|platform",
    "plugin:os|version",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:positioner|move_window",
    "plugin:process|exit",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:shell|open",
    "plugin:sql|close",
    "plugin:sql|execute",
    "plugin:sql|load",
    "plugin:sql|select",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|create_webview",
    "plugin:webview|create_webview_window",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|reparent",
    "plugin:webview|set_webview_size",
    "plugin:webview|webview_close",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|destroy",
    "plugin:window|get_all_windows",
    "plugin:window|hide",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|maximize",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|set_always_on_top",
    "plugin:window|set_fullscreen",
    "plugin:window|set_position",
    "plugin:window|set_size",
    "plugin:window|show",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|toggle_maximize",
};

// Granted to "main" on the embedded pages only.
constexpr std::array<std::string_view, 23> main_window_keys = {
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:fs|exists",
    "plugin:fs|fstat",
    "plugin:fs|lstat",
    "plugin:fs|open",
    "plugin:fs|read",
    "plugin:fs|read_file",
    "plugin:fs|read_text_file",
    "plugin:fs|read_text_file_lines",
    "plugin:fs|read_text_file_lines_next",
    "plugin:fs|seek",
    "plugin:fs|stat",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
};

constexpr bool all_named(std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    if (!key.starts_with("plugin:") || key.find('|') == std::string_view::npos) return false;
  }
  return true;
}
static_assert(all_named(shared_keys) && all_named(main_window_keys));

// The HTTP commands carry the ids of their command scopes.
std::optional<std::uint64_t> scope_id_of(std::string_view key) {
  if (key == "plugin:http|fetch") return 1;
  if (key == "plugin:http|fetch_cancel") return 2;
  if (key == "plugin:http|fetch_read_body") return 3;
  if (key == "plugin:http|fetch_send") return 4;
  return std::nullopt;
}

bool is_local_page(const Url& page) {
  return page.scheme() == page_scheme && page.host() == "localhost" && !page.port() &&
         page.username().empty() && page.password().empty();
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns,
                             [&](const std::string& pattern) { return glob_match(pattern, text); });
}

bool admitted_by(const GrantMap& map, std::string_view key, std::string_view window_label,
                 const Url& page, const CommandGrant** admitting) {
  const auto it = map.find(key);
  if (it == map.end()) return false;
  for (const CommandGrant& grant : it->second) {
    if (grant.admits(window_label, page)) {
      *admitting = &grant;
      return true;
    }
  }
  return false;
}

}  // namespace

BuildKind this_build() {
  return development_build() ? BuildKind::development : BuildKind::release;
}

std::string not_allowed_by_acl(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

bool CommandGrant::admits(std::string_view window_label, const Url& page) const {
  // Every web view carries its window's label.
  if (!any_glob(windows, window_label) && !any_glob(webviews, window_label)) return false;
  return remote ? remote->matches(page) : is_local_page(page);
}

std::expected<const CommandGrant*, std::string> CapabilityTable::check(
    std::string_view key, std::string_view window_label, std::string_view page_url) const {
  if (key == channel_fetch_command) return nullptr;
  const std::optional<Url> page = Url::parse(page_url);
  if (!page) return std::unexpected(not_allowed_by_acl(key));
  const CommandGrant* grant = nullptr;
  if (admitted_by(denied, key, window_label, *page, &grant)) {
    return std::unexpected(not_allowed_by_acl(key));
  }
  if (!admitted_by(allowed, key, window_label, *page, &grant)) {
    return std::unexpected(not_allowed_by_acl(key));
  }
  return grant;
}

const ScopeLists* CapabilityTable::command_scope(const CommandGrant* grant) const {
  if (grant == nullptr || !grant->scope_id) return nullptr;
  const auto it = command_scopes.find(*grant->scope_id);
  return it == command_scopes.end() ? nullptr : &it->second;
}

const UrlScope* CapabilityTable::command_url_scope(std::uint64_t scope_id) const {
  const auto it = command_url_scopes.find(scope_id);
  return it == command_url_scopes.end() ? nullptr : &it->second;
}

const ScopeLists* CapabilityTable::global_scope(std::string_view plugin) const {
  const auto it = global_scopes.find(plugin);
  return it == global_scopes.end() ? nullptr : &it->second;
}

std::vector<std::string> remote_ipc_origins(BuildKind build, std::string_view hosted_origin) {
  std::vector<std::string> patterns;
  if (build == BuildKind::development) {
    patterns.emplace_back("http://127.0.0.1:3000/*");
    patterns.push_back("http://" + std::string(build::dev_host) + ":3000/*");
  }
  patterns.push_back(std::string(hosted_origin) + "/*");
  return patterns;
}

std::expected<CapabilityTable, std::string> build_capability_table(BuildKind build,
                                                                   std::string_view hosted_origin) {
  std::vector<UrlPattern> remote;
  for (const std::string& text : remote_ipc_origins(build, hosted_origin)) {
    auto pattern = UrlPattern::parse(text);
    if (!pattern) return std::unexpected(pattern.error());
    remote.push_back(*std::move(pattern));
  }

  CapabilityTable table;
  const std::vector<std::string> both_windows = {"main", "splashscreen"};
  for (std::string_view key : shared_keys) {
    std::vector<CommandGrant>& grants = table.allowed[std::string(key)];
    const std::optional<std::uint64_t> scope = scope_id_of(key);
    grants.push_back(CommandGrant{.windows = both_windows, .scope_id = scope});
    for (const UrlPattern& pattern : remote) {
      grants.push_back(CommandGrant{.remote = pattern, .windows = both_windows, .scope_id = scope});
    }
  }
  for (std::string_view key : main_window_keys) {
    table.allowed[std::string(key)].push_back(
        CommandGrant{.windows = {"main"}, .scope_id = scope_id_of(key)});
  }
  table.command_scopes = command_scopes(build::maker_domain);
  table.global_scopes = global_scopes();
  for (const auto& [id, lists] : table.command_scopes)
    table.command_url_scopes.emplace(id, UrlScope::from(lists));
  if (const ScopeLists* opener = table.global_scope("opener"))
    table.opener_url_scope = UrlScope::from(*opener);
  return table;
}

std::span<const std::string_view> shared_grant_keys() {
  return shared_keys;
}

std::span<const std::string_view> main_window_grant_keys() {
  return main_window_keys;
}

}  // namespace velqo::config
