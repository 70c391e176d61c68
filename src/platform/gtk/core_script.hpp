// The shell's core page script (config/scripts/core.js, embedded at build time) as one window
// receives it.
#pragma once

#include <string>
#include <string_view>

namespace velqo::platform::gtk {

// The name of the script-message channel the pages post to.
inline constexpr std::string_view message_channel = "velqo";

// The script for the web view `webview_label` in the window `window_label` (a window's own web
// view carries the window's label); `token` marks the messages the script builds.
[[nodiscard]] std::string core_script(std::string_view window_label, std::string_view webview_label,
                                      std::string_view token);

}  // namespace velqo::platform::gtk
