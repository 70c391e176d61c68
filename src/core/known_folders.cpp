#include "core/known_folders.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include "core/paths.hpp"

namespace velqo::core {
namespace fs = std::filesystem;

namespace {

std::string_view key_of(UserFolder folder) {
  switch (folder) {
    case UserFolder::desktop:
      return "XDG_DESKTOP_DIR";
    case UserFolder::documents:
      return "XDG_DOCUMENTS_DIR";
    case UserFolder::download:
      return "XDG_DOWNLOAD_DIR";
    case UserFolder::music:
      return "XDG_MUSIC_DIR";
    case UserFolder::pictures:
      return "XDG_PICTURES_DIR";
    case UserFolder::public_share:
      return "XDG_PUBLICSHARE_DIR";
    case UserFolder::templates:
      return "XDG_TEMPLATES_DIR";
    case UserFolder::videos:
      return "XDG_VIDEOS_DIR";
  }
  return {};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The text between double quotes, with the backslash escapes that xdg-user-dirs writes.
std::optional<std::string> quoted_value(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
  raw = raw.substr(1, raw.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    out.push_back(raw[i]);
  }
  return out;
}

std::optional<fs::path> resolve(std::string_view value, const fs::path& home) {
  constexpr std::string_view prefix = "$HOME";
  if (value.starts_with(prefix) && (value.size() == prefix.size() || value[prefix.size()] == '/')) {
    if (home.empty()) return std::nullopt;
    std::string_view rest = value.substr(prefix.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    fs::path path = rest.empty() ? home : home / rest;
    return path;
  }
  if (value.starts_with('/')) return fs::path(value);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> parse_user_dirs(std::string_view text, UserFolder folder,
                                        const fs::path& home) {
  const std::string_view key = key_of(folder);
  std::optional<fs::path> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
    auto value = quoted_value(trim(line.substr(eq + 1)));
    if (!value) continue;
    if (auto path = resolve(*value, home)) {
      std::string native = path->native();
      while (native.size() > 1 && native.ends_with('/')) native.pop_back();
      found = fs::path(native);
    }
  }
  return found;
}

std::optional<fs::path> user_folder(UserFolder folder) {
  const fs::path home = core::paths::home();
  std::optional<fs::path> found;
  const fs::path config = core::paths::config_home();
  if (!config.empty()) {
    std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      found = parse_user_dirs(text, folder, home);
    }
  }
  if (!found && folder == UserFolder::desktop && !home.empty()) found = home / "Desktop";
  return found;
}

}  // namespace velqo::core
