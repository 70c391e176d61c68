// The system family's rows: the shared state's identifier and page texts, the gateway's port,
// the bridge test, the system information and ending the program.
#pragma once

#include <array>

#include "app/arguments.hpp"
#include "app/state_commands.hpp"
#include "app/window_commands.hpp"
#include "core/json.hpp"

namespace velqo::app::rows {

inline constexpr std::array kSystemRows{
    Command{"get_device_id", Runs::inline_call, Needs::nothing, &bind<get_device_id>},
    Command{"set_i18n_data", Runs::inline_call, Needs::nothing,
            &bind<set_i18n_data, Arg<"translations", I18nData>>},
    Command{"get_server_port", Runs::inline_call, Needs::nothing, &bind<get_server_port>},
    Command{"exit_app", Runs::inline_call, Needs::nothing, &bind<exit_app>},
    Command{"process_data", Runs::inline_call, Needs::nothing,
            &bind<process_data, Arg<"data", core::json::Value>>},
    Command{"get_system_info", Runs::inline_call, Needs::nothing, &bind<get_system_info>},
};

}  // namespace velqo::app::rows
