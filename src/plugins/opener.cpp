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
std::expected<fs::path, std::string> existing_path(Call& call, const std::string& text,
                                                   fs_scope::Use use) {
  if (!fs::path(text).is_absolute()) return std::unexpected("path must be absolute: " + text);
  auto path = fs_scope::checked_path(call, text, use);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0)
    return std::unexpected("cannot open " + text + ": " + core::os_error_text(errno));
  return path;
}

Answer open_url(Call& call) {
  auto url = call.arg<std::string>("url");
  if (!url) return std::unexpected(url.error());
  auto with = call.arg<std::optional<std::string>>("with");
  if (!with) return std::unexpected(with.error());
  const config::ScopeLists* scope = call.services.context.capabilities.global_scope("opener");
  const config::ScopeLists nothing;
  auto allowed = config::check_opener_url(scope != nullptr ? *scope : nothing, *url);
  if (!allowed) return std::unexpected(allowed.error());
  // The URL as it was checked.
  if (auto opened = opener::open(allowed->href(), opener::Target::url, *with); !opened)
    return std::unexpected(opened.error());
  return null_answer();
}

Answer open_path(Call& call) {
  auto text = call.arg<std::string>("path");
  if (!text) return std::unexpected(text.error());
  auto with = call.arg<std::optional<std::string>>("with");
  if (!with) return std::unexpected(with.error());
  auto path = existing_path(call, *text, fs_scope::Use::existing);
  if (!path) return std::unexpected(path.error());
  if (auto opened = opener::open(path->string(), opener::Target::path, *with); !opened)
    return std::unexpected(opened.error());
  return null_answer();
}

// Opens the folder of each item (the folder that holds a link, not its target's), each folder
// once.
Answer reveal_item_in_dir(Call& call) {
  auto texts = call.arg<std::vector<std::string>>("paths");
  if (!texts) return std::unexpected(texts.error());
  if (texts->empty()) return std::unexpected(std::string("no paths to reveal"));
  std::vector<fs::path> folders;
  for (const std::string& text : *texts) {
    auto path = existing_path(call, text, fs_scope::Use::entry_itself);
    if (!path) return std::unexpected(path.error());
    fs::path folder = path->lexically_normal();
    if (folder.has_filename())
      folder = folder.parent_path();
    else
      folder = folder.parent_path().parent_path();  // "/a/b/" names the folder b
    if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(std::move(folder));
  }
  for (const fs::path& folder : folders) {
    if (auto opened = opener::launch("xdg-open", folder.string()); !opened)
      return std::unexpected(opened.error());
  }
  return null_answer();
}

constexpr Command kCommands[] = {
    {"plugin:opener|open_path", Runs::blocking, open_path},
    {"plugin:opener|open_url", Runs::blocking, open_url},
    {"plugin:opener|reveal_item_in_dir", Runs::blocking, reveal_item_in_dir},
};

}  // namespace

std::span<const Command> opener_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
