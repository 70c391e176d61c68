#include "config/window_settings.hpp"

#include "config/origins.hpp"

namespace velqo::config {

using platform::PageAddress;
using platform::TitleBarStyle;
using platform::WindowSettings;

std::string page_url(const PageAddress& address) {
  if (address.kind == PageAddress::Kind::external) return address.value;
  std::string_view path = address.value;
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string url(local_asset_origin);
  url += '/';
  url += path;
  return url;
}

std::vector<WindowSettings> window_definitions() {
  const std::string title(build::product_name);
  // Every member is set, so that a change of a default elsewhere cannot move these windows.
  WindowSettings main{
      .label = "main",
      .create = true,
      .url = {PageAddress::Kind::own, "index.html"},
      .user_agent = std::nullopt,
      .drag_drop_enabled = false,
      .center = false,
      .x = std::nullopt,
      .y = std::nullopt,
      .width = 800,
      .height = 600,
      .min_width = 600,
      .min_height = 400,
      .max_width = std::nullopt,
      .max_height = std::nullopt,
      .prevent_overflow = std::nullopt,
      .resizable = true,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .title = title,
      .fullscreen = false,
      .focus = true,
      .focusable = true,
      .transparent = true,
      .maximized = false,
      .visible = false,
      .decorations = true,
      .always_on_bottom = false,
      .always_on_top = false,
      .visible_on_all_workspaces = false,
      .content_protected = false,
      .skip_taskbar = false,
      .window_classname = std::nullopt,
      .theme = std::nullopt,
      .title_bar_style = TitleBarStyle::overlay,
      .traffic_light_position = std::nullopt,
      .hidden_title = true,
      .accept_first_mouse = false,
      .tabbing_identifier = std::nullopt,
      .additional_browser_args = std::nullopt,
      .shadow = true,
      .window_effects = std::nullopt,
      .incognito = false,
      .parent = std::nullopt,
      .proxy_url = std::nullopt,
      .zoom_hotkeys_enabled = false,
      .browser_extensions_enabled = false,
      .use_https_scheme = false,
      .devtools = std::nullopt,
      .background_color = std::nullopt,
      .background_throttling = std::nullopt,
      .javascript_disabled = false,
      .allow_link_preview = true,
      .disable_input_accessory_view = false,
  };
  // The splash window differs from the main one only in these members.
  WindowSettings splash = main;
  splash.label = "splashscreen";
  splash.url = {PageAddress::Kind::own, "/splash.html"};
  splash.drag_drop_enabled = true;
  splash.center = true;
  splash.min_width = std::nullopt;
  splash.min_height = std::nullopt;
  splash.resizable = false;
  splash.visible = true;
  return {std::move(main), std::move(splash)};
}

}  // namespace velqo::config
