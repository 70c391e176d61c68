// The desktop family's rows: clipboard, dialogs and notifications (which only print what they
// were asked), and handing a URL to the desktop's opener.
#pragma once

#include <array>
#include <string>

#include "app/arguments.hpp"
#include "app/placeholder_commands.hpp"

namespace velqo::app::rows {

inline constexpr std::array kDesktopRows{
    Command{"read_clipboard", Runs::inline_call, Needs::nothing, &bind<read_clipboard>},
    Command{"write_clipboard", Runs::inline_call, Needs::nothing,
            &bind<write_clipboard, Arg<"text", std::string>>},
    Command{"open_external", Runs::inline_call, Needs::nothing,
            &bind<open_external, Arg<"url", std::string>>},
    Command{"open_file_dialog", Runs::inline_call, Needs::window,
            &bind<open_file_dialog, Arg<"options", FileDialogOptions>>},
    Command{"save_file_dialog", Runs::inline_call, Needs::window,
            &bind<save_file_dialog, Arg<"options", FileDialogOptions>>},
    Command{"show_notification", Runs::inline_call, Needs::window,
            &bind<show_notification, Arg<"title", std::string>, Arg<"body", std::string>>},
};

}  // namespace velqo::app::rows
