// Files named on the command line: turning the arguments into paths, opening the file scopes
// to them, and the scripts that hand the page its globals when it says "window-ready".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velqo::platform {
class Events;
class Scopes;
}  // namespace velqo::platform

namespace velqo::app {

// The paths among a command line (the program's own path first): options (arguments that begin
// with "-") are dropped, local file URLs become their paths, anything else is taken as it is.
[[nodiscard]] std::vector<std::string> collect_file_args(const std::vector<std::string>& args);

// Allows each path as a single file in the file-system scope and in the asset-protocol scope,
// printing what happened. Never fails.
void allow_files_in_scopes(platform::Scopes& shell, const std::vector<std::string>& paths);

// "window.OPEN_WITH_FILES = [...];" with the paths as JSON strings.
[[nodiscard]] std::string open_with_files_script(const std::vector<std::string>& paths);

// The "window-ready" handlers.
void inject_open_with_files(platform::Events& shell, const std::vector<std::string>& paths);
void on_window_ready_cli(platform::Events& shell);

enum class Corners : std::uint8_t { square, rounded };
void set_is_rounded(platform::Events& shell, Corners corners);

inline constexpr std::string_view kWindowReady = "window-ready";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSplashWindow = "splashscreen";

}  // namespace velqo::app
