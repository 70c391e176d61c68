// "plugin:opener|...": opening URLs, files and folders with the desktop's programs. URLs must
// pass the "opener" global scope; paths must be in the file-system plugin's reach, as its own
// commands check it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/command_scopes.hpp"
#include "core/error.hpp"
#include "plugins/catalogue.hpp"
#include "plugins/fs_scope.hpp"
#include "plugins/opener_launch.hpp"

namespace velqo::plugins {
namespace {

namespace fs = std::filesystem;

// An absolute path in the fs plugin's reach to something that exists (a link is followed for the
// check; `use` says whether the command works on the link itself or on where it leads).
Result<fs::path> existing_path(Call& call, const std::string& text, fs_scope::Use use) {
  if (!fs::path(text).is_absolute()) return std::unexpected("path must be absolute: " + text);
  fs::path path = VELQO_TRY(fs_scope::checked_path(call, text, use));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected("cannot open " + text + ": " + core::os_error_text(errno));
  return path;
}

using With = Arg<"with", std::optional<std::string>>;

Answer open_url(Call& call, std::string url, std::optional<std::string> with) {
  const auto allowed =
      VELQO_TRY(config::check_opener_url(call.services.context.capabilities.opener_url_scope, url));
  // The URL as it was checked.
  VELQO_TRY(opener::open(allowed.href(), opener::Target::url, with));
  return null_answer();
}

Answer open_path(Call& call, std::string text, std::optional<std::string> with) {
  const fs::path path = VELQO_TRY(existing_path(call, text, fs_scope::Use::existing));
  VELQO_TRY(opener::open(path.string(), opener::Target::path, with));
  return null_answer();
}

// Opens the folder of each item (the folder that holds a link, not its target's), each folder
// once.
Answer reveal_item_in_dir(Call& call, std::vector<std::string> texts) {
  if (texts.empty()) return std::unexpected(std::string("no paths to reveal"));
  std::vector<fs::path> folders;
  for (const std::string& text : texts) {
    const fs::path path = VELQO_TRY(existing_path(call, text, fs_scope::Use::entry_itself));
    fs::path folder = path.lexically_normal();
    if (folder.has_filename())
      folder = folder.parent_path();
    else
      folder = folder.parent_path().parent_path();  // "/a/b/" names the folder b
    if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(std::move(folder));
  }
  for (const fs::path& folder : folders) {
    VELQO_TRY(opener::launch("xdg-open", folder.string()));
  }
  return null_answer();
}

constexpr Command kCommands[] = {
    {"plugin:opener|open_path", Runs::blocking, &bind<open_path, Arg<"path", std::string>, With>},
    {"plugin:opener|open_url", Runs::blocking, &bind<open_url, Arg<"url", std::string>, With>},
    {"plugin:opener|reveal_item_in_dir", Runs::blocking,
     &bind<reveal_item_in_dir, Arg<"paths", std::vector<std::string>>>},
};

}  // namespace

std::span<const Command> opener_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
