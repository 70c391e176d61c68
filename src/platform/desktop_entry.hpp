// Writing XDG desktop entry files (.desktop, mimeapps.list): value escaping, Exec quoting and
// replacing a file in one step so that a reader never sees half of it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace velqo::platform::desktop_entry {

// A string value with the entry format's escapes (\\, \n, \t, \r). Leading spaces are kept by
// writing the first one as \s.
[[nodiscard]] std::string escape_value(std::string_view value);

// One argument of an Exec key, always quoted: "..." with ", `, $ and \ escaped, then escaped as
// a string value, with % doubled so that it is not taken for a field code. Refused when it
// holds a control character, which the format cannot carry inside an argument.
[[nodiscard]] std::expected<std::string, core::Error> exec_argument(std::string_view argument);

// The Exec value for a program and its arguments, each quoted as above, joined by spaces.
[[nodiscard]] std::expected<std::string, core::Error> exec_line(
    const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Replaces the file's content at once (a temporary file beside it, then rename), creating the
// folder when missing. The file gets mode 0644.
[[nodiscard]] std::expected<void, core::Error> write_file(const std::filesystem::path& path,
                                                          std::string_view content);

// The whole file, or nothing when it does not exist; other read failures are errors.
[[nodiscard]] std::expected<std::optional<std::string>, core::Error> read_file(
    const std::filesystem::path& path);

// The value of `key` in group `group` of an entry file's text (the first occurrence), raw.
[[nodiscard]] std::optional<std::string> find_value(std::string_view text, std::string_view group,
                                                    std::string_view key);

// The text with `key` in `group` set to `value`: an existing key of that group is replaced in
// place, otherwise the key is added at the end of the group, and a missing group is appended.
// Everything else is kept as it was.
[[nodiscard]] std::string set_value(std::string_view text, std::string_view group,
                                    std::string_view key, std::string_view value);

// The executable of this process.
[[nodiscard]] std::expected<std::filesystem::path, core::Error> current_executable();

}  // namespace velqo::platform::desktop_entry
