// The window family's rows: commands on the calling window, so a page outside a window is
// refused before its arguments are read.
#pragma once

#include <array>
#include <string>

#include "app/arguments.hpp"
#include "app/handshake.hpp"
#include "app/window_commands.hpp"

namespace velqo::app::rows {

inline constexpr std::array kWindowRows{
    Command{"load_success", Runs::inline_call, Needs::window, &bind<load_success>},
    Command{"set_win_title", Runs::inline_call, Needs::window,
            &bind<set_win_title, Arg<"title", std::string>>},
    Command{"open_devtools", Runs::inline_call, Needs::window, &bind<open_devtools>},
    Command{"window_control", Runs::inline_call, Needs::window,
            &bind<window_control, Arg<"action", std::string>>},
    Command{"get_window_position", Runs::inline_call, Needs::window, &bind<get_window_position>},
};

}  // namespace velqo::app::rows
