// The page's window and system commands: ending the program, the bridge test, the calling
// window's title, state and geometry, and the system information.
#pragma once

#include <chrono>
#include <string>

#include "app/dispatcher.hpp"
#include "core/json.hpp"

namespace velqo::platform {
class Windows;
}

namespace velqo::app {

Answer exit_app(Context& ctx);
Answer process_data(Context& ctx, core::json::Value data);
Answer open_devtools(Context& ctx);
Answer set_win_title(Context& ctx, std::string title);
Answer window_control(Context& ctx, std::string action);
Answer get_window_position(Context& ctx);
Answer get_system_info(Context& ctx);

// The bodies, on a given window (and time, for process_data).
[[nodiscard]] std::string process_data_answer(const core::json::Value& data,
                                              std::chrono::system_clock::time_point now);
[[nodiscard]] std::string window_control_answer(platform::Windows& shell, std::string_view window,
                                                std::string_view action);
[[nodiscard]] std::string window_position_answer(platform::Windows& shell, std::string_view window);

// RFC 3339 in UTC: seconds always, a fraction of 3, 6 or 9 digits only when there is one, and
// the offset written "+00:00".
[[nodiscard]] std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// The architecture this program was built for.
[[nodiscard]] std::string_view build_architecture();

}  // namespace velqo::app
