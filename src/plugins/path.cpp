// The shell's path namespace: path text work ("/" paths, never touching the disk) and the
// base directories that the pages name by number or by name.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "config/path_pattern.hpp"
#include "core/json.hpp"
#include "core/known_folders.hpp"
#include "core/paths.hpp"
#include "platform/arguments.hpp"
#include "plugins/catalogue.hpp"

namespace velqo::plugins {
namespace {

namespace fs = std::filesystem;

// --- Text work ---

// "." and empty components dropped, ".." taken back where it can be (at the root it stays at
// the root; a relative path keeps its leading ".."), no trailing "/"; "." for nothing.
std::string normalize(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

// The path without the "/" characters at its end (the root stays "/").
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

std::string_view file_name(std::string_view path) {
  path = without_trailing_slashes(path);
  if (path == "/") return {};
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string parent_of(std::string_view path) {
  path = without_trailing_slashes(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view head = without_trailing_slashes(path.substr(0, slash));
  return head.empty() ? "/" : std::string(head);
}

// After the last "." of the file name; a name that starts with its only "." (".bashrc") has
// none.
std::string_view extension_of(std::string_view path) {
  const std::string_view name = file_name(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string join(const std::vector<std::string>& paths) {
  std::string joined;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(path);
  }
  return normalize(joined);
}

// From the last absolute path on (the working folder in front when none is), normalised.
std::expected<std::string, std::string> resolve(const std::vector<std::string>& paths) {
  std::vector<std::string> tail;
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    if (it->empty()) continue;
    tail.push_back(*it);
    if (it->starts_with('/')) break;
  }
  if (tail.empty() || !tail.back().starts_with('/')) {
    std::error_code error;
    const fs::path working = fs::current_path(error);
    if (error) return std::unexpected("failed to read the working folder: " + error.message());
    tail.push_back(working.string());
  }
  std::ranges::reverse(tail);
  return join(tail);
}

using Path = Arg<"path", std::string>;
using Paths = Arg<"paths", std::vector<std::string>>;

Answer basename(Call&, std::string path, std::optional<std::string> ext) {
  std::string_view name = file_name(path);
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.remove_suffix(ext->size());
  }
  return json_text(name);
}

Answer dirname(Call&, std::string path) {
  return json_text(parent_of(path));
}

Answer extname(Call&, std::string path) {
  return json_text(extension_of(path));
}

Answer is_absolute(Call&, std::string path) {
  return std::string(path.starts_with('/') ? "true" : "false");
}

Answer join_paths(Call&, std::vector<std::string> paths) {
  return json_text(join(paths));
}

Answer normalize_path(Call&, std::string path) {
  return json_text(normalize(path));
}

Answer resolve_paths(Call&, std::vector<std::string> paths) {
  return json_text(VELQO_TRY(resolve(paths)));
}

// --- Base directories ---

enum class Base : std::uint8_t {
  audio,
  cache,
  config,
  data,
  local_data,
  document,
  download,
  picture,
  public_share,
  video,
  resource,
  temp,
  app_config,
  app_data,
  app_local_data,
  app_cache,
  app_log,
  desktop,
  executable,
  font,
  home,
  runtime,
  templates,
};

struct BaseName {
  std::string_view name;
  Base base;
};

// Numbered from 1 in this order; the page script's BaseDirectory lists the same numbers.
constexpr BaseName base_names[] = {
    {"audio", Base::audio},
    {"cache", Base::cache},
    {"config", Base::config},
    {"data", Base::data},
    {"localData", Base::local_data},
    {"document", Base::document},
    {"download", Base::download},
    {"picture", Base::picture},
    {"public", Base::public_share},
    {"video", Base::video},
    {"resource", Base::resource},
    {"temp", Base::temp},
    {"appConfig", Base::app_config},
    {"appData", Base::app_data},
    {"appLocalData", Base::app_local_data},
    {"appCache", Base::app_cache},
    {"appLog", Base::app_log},
    {"desktop", Base::desktop},
    {"executable", Base::executable},
    {"font", Base::font},
    {"home", Base::home},
    {"runtime", Base::runtime},
    {"template", Base::templates},
};

// The `directory` argument: a base directory by its number or name.
Result<const BaseName*> base_argument(const Call& call) {
  const auto value = VELQO_TRY(call.arg<core::json::Value>("directory"));
  if (value.kind() == core::json::Kind::unsigned_int && value.as_unsigned() >= 1 &&
      value.as_unsigned() <= std::size(base_names)) {
    return &base_names[value.as_unsigned() - 1];
  }
  if (value.is_string()) {
    for (const BaseName& entry : base_names) {
      if (entry.name == value.as_string()) return &entry;
    }
  }
  return std::unexpected(platform::argument_error(
      call.key(), "directory",
      fmt::format("unknown base directory {}, expected a number from 1 to {} or its name",
                  core::json::describe_unexpected(value), std::size(base_names))));
}

std::expected<fs::path, std::string> known(fs::path folder, std::string_view name) {
  if (folder.empty()) {
    return std::unexpected(fmt::format("the {} folder is not known on this system", name));
  }
  return folder;
}

std::expected<fs::path, std::string> user_folder(core::UserFolder folder, std::string_view name) {
  return known(core::user_folder(folder).value_or(fs::path()), name);
}

std::expected<fs::path, std::string> from(std::expected<fs::path, core::Error> folder) {
  if (!folder) return std::unexpected(folder.error().message);
  return *std::move(folder);
}

fs::path below(const fs::path& base, std::string_view name) {
  return base.empty() ? base : base / name;
}

// The Linux folder of a base directory. The app* folders are the identifier's folder inside
// the matching XDG folder (the log folder inside the state folder).
std::expected<fs::path, std::string> folder_of(const BaseName& base, const Services& services) {
  namespace paths = core::paths;
  const std::string& identifier = services.context.config.identifier;
  switch (base.base) {
    case Base::audio:
      return user_folder(core::UserFolder::music, base.name);
    case Base::cache:
      return known(paths::cache_home(), base.name);
    case Base::config:
      return known(paths::config_home(), base.name);
    case Base::data:
    case Base::local_data:
      return known(paths::data_home(), base.name);
    case Base::document:
      return user_folder(core::UserFolder::documents, base.name);
    case Base::download:
      return user_folder(core::UserFolder::download, base.name);
    case Base::picture:
      return user_folder(core::UserFolder::pictures, base.name);
    case Base::public_share:
      return user_folder(core::UserFolder::public_share, base.name);
    case Base::video:
      return user_folder(core::UserFolder::videos, base.name);
    case Base::resource:
      return known(config::current_path_folders().resource.lexically_normal(), base.name);
    case Base::temp:
      return from(paths::temp_dir());
    case Base::app_config:
      return known(below(paths::config_home(), identifier), base.name);
    case Base::app_data:
    case Base::app_local_data:
      return known(below(paths::data_home(), identifier), base.name);
    case Base::app_cache:
      return known(below(paths::cache_home(), identifier), base.name);
    case Base::app_log:
      return known(paths::log_dir(), base.name);
    case Base::desktop:
      return user_folder(core::UserFolder::desktop, base.name);
    case Base::executable: {
      // $XDG_BIN_HOME when absolute, else ~/.local/bin.
      const char* bin = std::getenv("XDG_BIN_HOME");
      if (bin != nullptr && fs::path(bin).is_absolute()) return fs::path(bin);
      return known(below(paths::home(), ".local/bin"), base.name);
    }
    case Base::font:
      return known(below(paths::data_home(), "fonts"), base.name);
    case Base::home:
      return known(paths::home(), base.name);
    case Base::runtime:
      return from(paths::runtime_dir());
    case Base::templates:
      return user_folder(core::UserFolder::templates, base.name);
  }
  return std::unexpected(std::string("unknown base directory"));
}

Answer resolve_directory(Call& call, const BaseName* base, std::optional<std::string> path) {
  if (path && path->starts_with('/')) {
    return std::unexpected(
        fmt::format("path must be relative to the {} folder: {}", base->name, *path));
  }
  const fs::path folder = VELQO_TRY(folder_of(*base, call.services));
  return json_text(join({folder.string(), path.value_or("")}));
}

constexpr Command kCommands[] = {
    {"plugin:path|basename", Runs::inline_call,
     &bind<basename, Path, Arg<"ext", std::optional<std::string>>>},
    {"plugin:path|dirname", Runs::inline_call, &bind<dirname, Path>},
    {"plugin:path|extname", Runs::inline_call, &bind<extname, Path>},
    {"plugin:path|is_absolute", Runs::inline_call, &bind<is_absolute, Path>},
    {"plugin:path|join", Runs::inline_call, &bind<join_paths, Paths>},
    {"plugin:path|normalize", Runs::inline_call, &bind<normalize_path, Path>},
    {"plugin:path|resolve", Runs::inline_call, &bind<resolve_paths, Paths>},
    // Reads the desktop's folder names and may create the private temporary folder.
    {"plugin:path|resolve_directory", Runs::blocking,
     &bind<resolve_directory, Read<base_argument>, Arg<"path", std::optional<std::string>>>},
};

}  // namespace

std::span<const Command> path_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
