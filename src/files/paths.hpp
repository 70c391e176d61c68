// Path texts as the file commands read them: names and extensions, and the containment test of
// deletion.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velqo::files {

// The text after the last dot of a file name; nothing when the name has no dot or its only dot
// is its first character (".gitignore").
[[nodiscard]] std::optional<std::string_view> name_extension(std::string_view name);

// The last component of a path text: nothing for a path that ends in ".." or names the root.
[[nodiscard]] std::string_view last_component(std::string_view path);

// The path made absolute, "." and empty segments dropped, each ".." removing the segment before.
[[nodiscard]] std::string normalize_path(std::string_view path);

enum class Containment : std::uint8_t {
  outside,  // not inside the user data folder (or that folder is unknown)
  missing,  // inside by name, but the folder that holds it does not exist
};

// The file the path names, with its folder resolved through every link, when that folder lies
// inside the user data folder.
[[nodiscard]] std::expected<std::string, Containment> path_inside_user_data(
    const std::string& path);

// True when `path` is `folder` or lies below it (both resolved, without a trailing "/").
[[nodiscard]] bool lies_within(std::string_view path, std::string_view folder);

}  // namespace velqo::files
