// Web views: the one web context that all share (its data folders, the program's schemes, the
// loopback filter), the factory that makes each view with its scripts and message channel, and
// the views added to windows.
#include "platform/gtk/shell_state.hpp"

#include "build_settings.hpp"
#include "config/origins.hpp"
#include "config/window_settings.hpp"
#include "core/paths.hpp"
#include "platform/gtk/core_script.hpp"

namespace velqo::platform::gtk {
namespace fs = std::filesystem;

namespace {

// The origin of a page as the web view sees it ("scheme://host[:port]", default ports left out);
// empty for pages without one (about:blank, data: URLs).
std::string origin_of(const char* uri) {
  if (uri == nullptr || *uri == '\0') return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (origin == nullptr) return {};
  GCharPtr text(webkit_security_origin_to_string(origin));
  webkit_security_origin_unref(origin);
  return text ? std::string(text.get()) : std::string();
}

// An https page may reach loopback (127.0.0.0/8, localhost, [::1]) over plain http, as the
// hosted application reaches the gateway; every other plain-http load from an https page is
// blocked. WebKit itself would block the loopback requests too, and has no setting that
// relaxes its rules for loopback alone, so its older mixed-content rules are switched on
// only together with this filter.
constexpr std::string_view kLoopbackHttpRules = R"([
{"trigger":{"url-filter":"^http:","if-top-url":["^https:"]},"action":{"type":"block"}},
{"trigger":{"url-filter":"^http://127\\.[0-9]+\\.[0-9]+\\.[0-9]+(:[0-9]+)?/"},"action":{"type":"ignore-previous-rules"}},
{"trigger":{"url-filter":"^http://localhost(:[0-9]+)?/"},"action":{"type":"ignore-previous-rules"}},
{"trigger":{"url-filter":"^http://\\[::1\\](:[0-9]+)?/"},"action":{"type":"ignore-previous-rules"}}
])";

// The program's own pages (the loader) are drawn without accelerated compositing: WebKit then
// paints only the parts of the page that change, so a turning spinner costs little even where GL
// is a software renderer, which composites the whole window on every frame. Every other page,
// the hosted application's above all, keeps WebKit's default and with it the GPU where there is
// one. (WEBKIT_DISABLE_DMABUF_RENDERER would make the loader as cheap, but it takes accelerated
// compositing from every page of the process.)
WebKitHardwareAccelerationPolicy acceleration_for(std::string_view uri,
                                                  WebKitHardwareAccelerationPolicy otherwise) {
  const std::string_view scheme = config::page_scheme;
  const bool own =
      uri.size() > scheme.size() && uri.starts_with(scheme) && uri[scheme.size()] == ':';
  return own ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : otherwise;
}

void set_acceleration_for(WebKitSettings* settings, std::string_view uri,
                          WebKitHardwareAccelerationPolicy otherwise) {
  const WebKitHardwareAccelerationPolicy policy = acceleration_for(uri, otherwise);
  if (webkit_settings_get_hardware_acceleration_policy(settings) != policy)
    webkit_settings_set_hardware_acceleration_policy(settings, policy);
}

}  // namespace

void GtkShell::State::make_context() {
  {
    auto defaults = adopt(webkit_settings_new());
    default_acceleration = webkit_settings_get_hardware_acceleration_policy(defaults.get());
  }
  const fs::path data = core::paths::state_home();
  const fs::path cache = core::paths::cache_home();
  // Never under the user data path: that folder is within the asset scope.
  WebKitWebsiteDataManager* manager =
      data.empty() || cache.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new(
                "base-data-directory", (data / build::identifier / "webkit").c_str(),
                "base-cache-directory", (cache / build::identifier / "webkit").c_str(), nullptr);
  context = adopt(webkit_web_context_new_with_website_data_manager(manager));
  g_object_unref(manager);

  register_schemes();
  make_loopback_filter(cache.empty() ? fs::path() : cache / build::identifier / "webkit");
}

void GtkShell::State::make_loopback_filter(const fs::path& folder) {
  std::error_code ec;
  fs::path store_dir = folder.empty() ? fs::path() : folder / "content-filters";
  if (!store_dir.empty()) fs::create_directories(store_dir, ec);
  if (store_dir.empty() || ec) {
    log().error("no folder for the web view's content filter");
    return;
  }
  auto store = adopt(webkit_user_content_filter_store_new(store_dir.c_str()));
  GBytes* rules = g_bytes_new_static(kLoopbackHttpRules.data(), kLoopbackHttpRules.size());
  struct Wait {
    GMainLoop* loop;
    WebKitUserContentFilter* filter = nullptr;
    std::string error;
  } wait{g_main_loop_new(nullptr, FALSE), nullptr, {}};
  webkit_user_content_filter_store_save(
      store.get(), "loopback-http", rules, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        w->filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
        if (error != nullptr) {
          w->error = error->message;
          g_error_free(error);
        }
        g_main_loop_quit(w->loop);
      },
      &wait);
  // Start-up only: the windows are made after this, and nothing else runs on the loop yet.
  g_main_loop_run(wait.loop);
  g_main_loop_unref(wait.loop);
  g_bytes_unref(rules);
  if (wait.filter == nullptr) {
    log().error("web view content filter not compiled: {}", wait.error);
    return;
  }
  loopback_filter.reset(wait.filter);
}

void GtkShell::State::set_feature(WebKitSettings* settings, std::string_view id, bool enabled) {
  WebKitFeatureList* list = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(list); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(list, i);
    if (id == webkit_feature_get_identifier(feature))
      webkit_settings_set_feature_enabled(settings, feature, enabled);
  }
  webkit_feature_list_unref(list);
}

void GtkShell::State::install_scripts(WindowRecord& record) {
  WebKitUserContentManager* content = record.content.get();
  webkit_user_content_manager_remove_all_scripts(content);
  const std::string script = core_script(record.window_label(), record.label, token);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  for (std::string_view plugin_script : options.context->plugin_scripts) {
    const std::string text(plugin_script);
    WebKitUserScript* added =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, added);
    webkit_user_script_unref(added);
  }
}

WebKitWebView* GtkShell::State::make_view(WindowRecord& record, const WindowSettings& settings) {
  record.content = adopt(webkit_user_content_manager_new());
  install_scripts(record);
  const std::string signal = "script-message-received::" + std::string(message_channel);
  g_signal_connect(record.content.get(), signal.c_str(), G_CALLBACK(&State::on_script_message),
                   &record);
  webkit_user_content_manager_register_script_message_handler(record.content.get(),
                                                              std::string(message_channel).c_str());

  auto web_settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(
      web_settings.get(), settings.devtools.value_or(config::development_build()));
  webkit_settings_set_enable_javascript(web_settings.get(), !settings.javascript_disabled);
  if (settings.user_agent)
    webkit_settings_set_user_agent(web_settings.get(), settings.user_agent->c_str());
  set_acceleration_for(web_settings.get(), config::page_url(settings.url), default_acceleration);
  if (loopback_filter) {
    webkit_user_content_manager_add_filter(record.content.get(), loopback_filter.get());
    set_feature(web_settings.get(), "UpgradeMixedContent", false);
    set_feature(web_settings.get(), "AllowDisplayOfInsecureContent", true);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", record.content.get(),
                                            "settings", web_settings.get(), nullptr));
  record.view = retain(view);  // the container owns the widget; the record keeps it alive
  g_signal_connect(view, "load-changed", G_CALLBACK(&State::on_load_changed), &record);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&State::on_web_process_terminated),
                   &record);
  if (settings.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  } else if (settings.background_color) {
    const auto& c = *settings.background_color;
    const GdkRGBA color{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
    webkit_web_view_set_background_color(view, &color);
  }
  return view;
}

void GtkShell::State::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* record = static_cast<WindowRecord*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  record->origin = origin_of(uri);
  record->page_url = uri != nullptr ? uri : "";
  // The committed page enters or leaves accelerated compositing as the policy changes.
  set_acceleration_for(webkit_web_view_get_settings(view), record->page_url,
                       record->state->default_acceleration);
  record->state->retire_channels(*record);  // the page that held them has gone
}

void GtkShell::State::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                                gpointer data) {
  log().error("the page process of window {} ended", static_cast<WindowRecord*>(data)->label);
}

void GtkShell::State::place(WindowRecord& added) {
  GtkWidget* view = GTK_WIDGET(added.view.get());
  gtk_widget_set_halign(view, GTK_ALIGN_START);
  gtk_widget_set_valign(view, GTK_ALIGN_START);
  gtk_widget_set_margin_start(view, static_cast<int>(std::lround(added.webview_position.x)));
  gtk_widget_set_margin_top(view, static_cast<int>(std::lround(added.webview_position.y)));
  gtk_widget_set_size_request(view, to_pixels(added.webview_size.width),
                              to_pixels(added.webview_size.height));
}

Result<void> GtkShell::State::add_webview(WindowRecord& host, const WindowSettings& settings) {
  if (auto legal = check_label(settings.label); !legal) return legal;
  if (label_taken(settings.label))
    return std::unexpected("a webview labelled " + settings.label + " already exists");
  auto record = std::make_unique<WindowRecord>();
  record->state = this;
  record->label = settings.label;
  record->id = next_window_id++;
  record->host = &host;
  record->window = retain(host.window.get());
  record->webview_position = {std::clamp(settings.x.value_or(0), 0.0, 1e6),
                              std::clamp(settings.y.value_or(0), 0.0, 1e6)};
  record->webview_size = {settings.width, settings.height};
  WebKitWebView* view = make_view(*record, settings);
  place(*record);
  gtk_overlay_add_overlay(host.overlay, GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  added_views.emplace(settings.label, std::move(record));
  webkit_web_view_load_uri(view, config::page_url(settings.url).c_str());
  return {};
}

void GtkShell::State::close_added_view(WindowRecord& added) {
  auto it = added_views.find(added.label);
  std::shared_ptr<WindowRecord> owned = std::move(it->second);
  added_views.erase(it);
  retire_channels(*owned);
  forget_channels(owned->label);
  GtkWidget* view = GTK_WIDGET(owned->view.get());
  gtk_widget_hide(view);
  auto remove = [owned]() mutable {
    GObjectPtr<WebKitWebView> keep = retain(owned->view.get());
    owned.reset();
    GtkWidget* widget = GTK_WIDGET(keep.get());
    if (GtkWidget* parent = gtk_widget_get_parent(widget))
      gtk_container_remove(GTK_CONTAINER(parent), widget);
  };
  if (!queue(remove)) remove();
}

Result<void> GtkShell::State::reparent(WindowRecord& added, WindowRecord& target) {
  if (added.host == &target) return {};
  GtkWidget* view = GTK_WIDGET(added.view.get());  // the record's reference keeps it alive
  gtk_container_remove(GTK_CONTAINER(added.host->overlay), view);
  added.host = &target;
  added.window = retain(target.window.get());
  gtk_overlay_add_overlay(target.overlay, view);
  gtk_widget_show(view);
  // Pages loaded from now on see their new window.
  install_scripts(added);
  return {};
}

// --- GtkShell ---

std::vector<WebviewInfo> GtkShell::webviews() {
  return m_state->call<std::vector<WebviewInfo>>(
      [this]() {
        std::vector<WebviewInfo> out;
        for (const auto& [label, record] : m_state->windows) out.push_back({label, label});
        for (const auto& [label, record] : m_state->added_views)
          out.push_back({label, record->window_label()});
        return out;
      },
      {});
}

Result<void> GtkShell::add_webview(std::string_view window, const WindowSettings& settings) {
  return m_state->with_window<void>(window, [this, settings](WindowRecord& w) -> Result<void> {
    return m_state->add_webview(w, settings);
  });
}

Result<PhysicalPosition> GtkShell::webview_position(std::string_view label) {
  return m_state->with_view<PhysicalPosition>(
      label, [](WindowRecord& v) -> Result<PhysicalPosition> {
        if (v.host == nullptr) return PhysicalPosition{};
        const int scale = v.scale();
        return PhysicalPosition{
            physical(static_cast<int>(std::lround(v.webview_position.x)), scale),
            physical(static_cast<int>(std::lround(v.webview_position.y)), scale)};
      });
}

Result<PhysicalSize> GtkShell::webview_size(std::string_view label) {
  return m_state->with_view<PhysicalSize>(label, [](WindowRecord& v) -> Result<PhysicalSize> {
    const int scale = v.scale();
    if (v.host == nullptr) {
      int width = 0, height = 0;
      gtk_window_get_size(v.window.get(), &width, &height);
      return PhysicalSize{physical_size(width, scale), physical_size(height, scale)};
    }
    return PhysicalSize{physical_size(to_pixels(v.webview_size.width), scale),
                        physical_size(to_pixels(v.webview_size.height), scale)};
  });
}

Result<void> GtkShell::set_webview_size(std::string_view label, LogicalSize size) {
  return m_state->with_view<void>(label, [this, size](WindowRecord& v) -> Result<void> {
    if (v.host == nullptr) {
      m_state->resize(
          v, {std::max(size.width, v.min_size.width), std::max(size.height, v.min_size.height)});
      return {};
    }
    v.webview_size = size;
    State::place(v);
    return {};
  });
}

Result<void> GtkShell::close_webview(std::string_view label) {
  return m_state->with_view<void>(label, [this](WindowRecord& v) -> Result<void> {
    if (v.host == nullptr) {
      m_state->close_window(v);
    } else {
      m_state->close_added_view(v);
    }
    return {};
  });
}

Result<void> GtkShell::reparent_webview(std::string_view label, std::string_view window) {
  return m_state->with_view<void>(
      label, [this, target = std::string(window)](WindowRecord& v) -> Result<void> {
        WindowRecord* into = m_state->find(target);
        if (into == nullptr) return std::unexpected(window_not_found(target));
        if (v.host == nullptr) {
          return std::unexpected("the webview " + v.label +
                                 " is its window's own and cannot move to another window");
        }
        return m_state->reparent(v, *into);
      });
}

Result<void> GtkShell::toggle_devtools(std::string_view label) {
  return m_state->with_view<void>(label, [](WindowRecord& v) -> Result<void> {
    WebKitSettings* settings = webkit_web_view_get_settings(v.view.get());
    if (!webkit_settings_get_enable_developer_extras(settings))
      return std::unexpected("the webview " + v.label + " has no developer tools");
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(v.view.get());
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return {};
  });
}

}  // namespace velqo::platform::gtk
