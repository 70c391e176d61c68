// Handing a URL or a path to the desktop: `xdg-open <target>`, or another program that the page
// names. Shared by the opener and shell plugins.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velqo::plugins::opener {

// The program that opens a target: xdg-open, or the page's choice `with`. That must be the bare
// name of a program (letters, digits, ".", "_", "+", "-"; no path, no leading "-") found in an
// absolute folder of PATH, and not a command interpreter (a shell, env, sudo, python, ...), which
// would run a file handed to it rather than open it.
[[nodiscard]] std::expected<std::string, std::string> program_for(
    const std::optional<std::string>& with);

// Runs `program target` (argv only, never through a shell) and waits a moment for it: a program
// that fails at once is reported with its exit status; one that is still running by then (a
// browser that xdg-open runs in the foreground) has opened the target.
[[nodiscard]] std::expected<void, std::string> launch(const std::string& program,
                                                      std::string_view target);

}  // namespace velqo::plugins::opener
