// "plugin:opener|...": opening URLs, files and folders with the desktop's programs. URLs must
// pass the "opener" global scope.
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
#include "plugins/opener_launch.hpp"

namespace velqo::plugins {
namespace {

namespace fs = std::filesystem;

// An absolute path to something that exists (a link is followed).
std::expected<fs::path, std::string> existing_path(const std::string& text) {
  const fs::path path(text);
  if (!path.is_absolute()) return std::unexpected("path must be absolute: " + text);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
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
  auto program = opener::program_for(*with);
  if (!program) return std::unexpected(program.error());
  // The URL as it was checked.
  if (auto opened = opener::launch(*program, allowed->href()); !opened)
    return std::unexpected(opened.error());
  return null_answer();
}

Answer open_path(Call& call) {
  auto text = call.arg<std::string>("path");
  if (!text) return std::unexpected(text.error());
  auto with = call.arg<std::optional<std::string>>("with");
  if (!with) return std::unexpected(with.error());
  auto path = existing_path(*text);
  if (!path) return std::unexpected(path.error());
  auto program = opener::program_for(*with);
  if (!program) return std::unexpected(program.error());
  if (auto opened = opener::launch(*program, path->string()); !opened)
    return std::unexpected(opened.error());
  return null_answer();
}

// Opens the folder of each item, each folder once.
Answer reveal_item_in_dir(Call& call) {
  auto texts = call.arg<std::vector<std::string>>("paths");
  if (!texts) return std::unexpected(texts.error());
  if (texts->empty()) return std::unexpected(std::string("no paths to reveal"));
  std::vector<fs::path> folders;
  for (const std::string& text : *texts) {
    auto path = existing_path(text);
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
