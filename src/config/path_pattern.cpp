#include "config/path_pattern.hpp"

#include <optional>
#include <system_error>

#include "core/known_folders.hpp"
#include "core/paths.hpp"

namespace velqo::config {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) parts.push_back(part.native());
  }
  return parts;
}

bool component_matches(std::string_view pattern, std::string_view name, LeadingDot leading_dot) {
  if (leading_dot == LeadingDot::literal && name.starts_with('.') && !pattern.starts_with('.')) {
    return false;
  }
  return glob_match(pattern, name);
}

bool match_from(const std::vector<std::string>& pattern, std::size_t p,
                const std::vector<std::string>& path, std::size_t i, LeadingDot leading_dot) {
  if (p == pattern.size()) return i == path.size();
  if (pattern[p] == "**") {
    // None, or one component more (never a hidden one while dots are literal), and again.
    if (match_from(pattern, p + 1, path, i, leading_dot)) return true;
    for (std::size_t j = i; j < path.size(); ++j) {
      if (leading_dot == LeadingDot::literal && path[j].starts_with('.')) return false;
      if (match_from(pattern, p + 1, path, j + 1, leading_dot)) return true;
    }
    return false;
  }
  if (i == path.size()) return false;
  if (!component_matches(pattern[p], path[i], leading_dot)) return false;
  return match_from(pattern, p + 1, path, i + 1, leading_dot);
}

fs::path executable_folder() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, Wildcards wildcards) {
  const bool question = wildcards == Wildcards::star_and_question;
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] != '*' &&
        ((question && pattern[p] == '?') || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

fs::path resolved_path(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) return path.lexically_normal();
  return resolved;
}

PathFolders current_path_folders() {
  PathFolders folders;
  // Without a data folder the user data path is the lone "/", which must not become a scope.
  if (!core::paths::data_home().empty()) folders.app_data = core::paths::user_data_path();
  folders.home = core::paths::home();
  folders.document = core::user_folder(core::UserFolder::documents).value_or(fs::path());
  folders.download = core::user_folder(core::UserFolder::download).value_or(fs::path());
  if (fs::path exe = executable_folder(); !exe.empty()) {
    folders.resource = exe / ".." / "share" / "velqo";
  }
  if (auto temp = core::paths::temp_dir()) folders.temp = *temp;
  return folders;
}

std::expected<PathPattern, std::string> PathPattern::parse(std::string_view pattern,
                                                           const PathFolders& folders,
                                                           LeadingDot leading_dot) {
  struct Variable {
    std::string_view name;
    const fs::path* folder;
  };
  const Variable variables[] = {
      {"$APPDATA", &folders.app_data},  {"$HOME", &folders.home},
      {"$DOCUMENT", &folders.document}, {"$DOWNLOAD", &folders.download},
      {"$RESOURCE", &folders.resource}, {"$TEMP", &folders.temp},
  };
  for (const Variable& variable : variables) {
    if (!pattern.starts_with(variable.name)) continue;
    const std::string_view rest = pattern.substr(variable.name.size());
    if (!rest.empty() && rest.front() != '/') continue;  // "$TEMPLATE" is not "$TEMP"

    PathPattern result;
    result.m_leading_dot = leading_dot;
    for (const auto& part : fs::path(rest)) {
      const std::string& name = part.native();
      if (name.empty() || name == "/") continue;
      if (name == "." || name == "..") {
        return std::unexpected("invalid path pattern `" + std::string(pattern) +
                               "`: \".\" and \"..\" are not allowed");
      }
      result.m_rest.push_back(name);
    }
    if (variable.folder->empty() || !variable.folder->is_absolute()) {
      result.m_never = true;
      return result;
    }
    result.m_base = components(resolved_path(*variable.folder));
    // A folder that resolves to the root would open the whole disk.
    if (result.m_base.empty()) result.m_never = true;
    return result;
  }
  return std::unexpected("invalid path pattern `" + std::string(pattern) +
                         "`: it must start with $APPDATA, $HOME, $DOCUMENT, $DOWNLOAD, "
                         "$RESOURCE or $TEMP");
}

bool PathPattern::matches(const fs::path& resolved) const {
  if (m_never || !resolved.is_absolute()) return false;
  const std::vector<std::string> parts = components(resolved);
  // An unresolved path could climb out of the folder after matching it.
  for (const std::string& part : parts) {
    if (part == "." || part == "..") return false;
  }
  if (parts.size() < m_base.size()) return false;
  for (std::size_t i = 0; i < m_base.size(); ++i) {
    if (parts[i] != m_base[i]) return false;
  }
  return match_from(m_rest, 0, parts, m_base.size(), m_leading_dot);
}

}  // namespace velqo::config
