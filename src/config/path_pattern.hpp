// Path patterns of the file scopes: a folder variable ($APPDATA, $HOME, $DOCUMENT, $DOWNLOAD,
// $RESOURCE, $TEMP) followed by components in which "*" matches any run of characters and "?"
// one character, never a "/"; a component "**" matches any number of components, none
// included. Paths are compared after they have been resolved (symbolic links, "." and ".."), so
// neither a link nor a ".." leads out of a folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velqo::config {

// What the wildcards of a glob are: "*" alone (URL patterns), or "*" and "?" (labels, paths).
enum class Wildcards : std::uint8_t { star, star_and_question };
// Shell-style wildcards within one name: "*" any run of characters, "?" one character (unless
// only "*" is a wildcard). Also matches window labels.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text,
                              Wildcards wildcards = Wildcards::star_and_question);

// The folders that the variables stand for. An empty path: the folder is unknown, and patterns
// that start with its variable match nothing.
struct PathFolders {
  std::filesystem::path app_data{};  // $APPDATA: the user data path
  std::filesystem::path home{};      // $HOME
  std::filesystem::path document{};  // $DOCUMENT: the desktop's Documents folder
  std::filesystem::path download{};  // $DOWNLOAD: the desktop's Downloads folder
  std::filesystem::path resource{};  // $RESOURCE: share/velqo beside the executable's folder
  std::filesystem::path temp{};      // $TEMP
};

// The folders of this process, read from the environment now.
[[nodiscard]] PathFolders current_path_folders();

// Whether a wildcard may match a name that begins with ".": with `literal`, "$HOME/*" does not
// reach ~/.bashrc and "**" does not enter ~/.ssh; only a pattern component that itself begins
// with "." matches such a name.
enum class LeadingDot : std::uint8_t { literal, wildcard };

class PathPattern {
 public:
  // Refuses a pattern that does not start with one of the variables or holds a "." or ".."
  // component. A variable whose folder is unknown, or resolves to "/", gives a pattern that
  // matches nothing.
  [[nodiscard]] static std::expected<PathPattern, std::string> parse(std::string_view pattern,
                                                                     const PathFolders& folders,
                                                                     LeadingDot leading_dot);

  // `resolved` must be absolute and resolved (see resolved_path).
  [[nodiscard]] bool matches(const std::filesystem::path& resolved) const;

 private:
  PathPattern() = default;

  bool m_never = false;
  std::vector<std::string> m_base;  // the folder's components, compared literally
  std::vector<std::string> m_rest;  // the pattern's own components
  LeadingDot m_leading_dot = LeadingDot::literal;
};

// The path resolved as far as it exists (symbolic links followed), the rest normalised
// lexically.
[[nodiscard]] std::filesystem::path resolved_path(const std::filesystem::path& path);

}  // namespace velqo::config
