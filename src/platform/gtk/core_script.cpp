#include "platform/gtk/core_script.hpp"

#include "config/embedded_assets.hpp"
#include "core/json_write.hpp"
#include "core_script_source.inc"

namespace velqo::platform::gtk {

std::string core_script(std::string_view window_label, std::string_view webview_label,
                        std::string_view token) {
  constexpr std::string_view placeholder = "__VELQO_SHELL_CONFIG__";
  core::json::Writer settings;
  settings.begin_object()
      .member("label", window_label)
      .member("webviewLabel", webview_label)
      .member("token", token)
      .member("channel", message_channel)
      .member("dragRegion", config::drag_region_attribute)
      .end_object();
  std::string script(core_script_source);
  const std::size_t at = script.find(placeholder);
  // The build checks that the embedded text holds the placeholder exactly once (see
  // embed_text.cmake).
  if (at != std::string::npos) script.replace(at, placeholder.size(), settings.str());
  return script;
}

}  // namespace velqo::platform::gtk
