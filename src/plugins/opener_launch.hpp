// Handing a URL or a path to the desktop: `xdg-open <target>`, or the installed application that
// the page names. Shared by the opener and shell plugins.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velqo::plugins::opener {

enum class Target : std::uint8_t { url, path };

// The desktop entry of the installed application that `with` names: a desktop entry ID found in
// the XDG application folders ($XDG_DATA_HOME/applications, then $XDG_DATA_DIRS/*/applications),
// with or without ".desktop", or the program that such an entry runs (the first word of its
// Exec, by base name or by full path). An entry of an earlier folder hides one of the same ID in
// a later folder. Nothing else is an application: a page may not pick an arbitrary program, since
// many (ld.so, strace, unshare, ...) run the file that they are handed.
[[nodiscard]] std::expected<std::filesystem::path, std::string> application_entry(
    std::string_view with);

// Opens `target` (a URL, or an absolute path that the caller has checked): with xdg-open when
// `with` is absent, else through the desktop entry of the application that `with` names, never
// by starting a program of the page's choice.
[[nodiscard]] std::expected<void, std::string> open(std::string_view target, Target kind,
                                                    const std::optional<std::string>& with);

// Runs `program target` (argv only, never through a shell) and waits a moment for it: a program
// that fails at once is reported with its exit status; one that is still running by then (a
// browser that xdg-open runs in the foreground) has opened the target.
[[nodiscard]] std::expected<void, std::string> launch(const std::string& program,
                                                      std::string_view target);

}  // namespace velqo::plugins::opener
