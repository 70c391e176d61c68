#include "plugins/fs_scope.hpp"

#include <sys/stat.h>

#include <mutex>
#include <optional>

#include "config/command_scopes.hpp"
#include "config/path_pattern.hpp"

namespace velqo::plugins {

namespace fs = std::filesystem;

namespace {

// The "fs" global scope compiled once, at the first check, instead of parsed again for every
// path: the folders its variables stand for stay where they are while the program runs.
struct CompiledFsScope {
  std::once_flag once;
  std::optional<config::FsScope> scope;
};

const config::FsScope& compiled_fs_scope(Services& services) {
  CompiledFsScope& compiled = services.state<CompiledFsScope>();
  std::call_once(compiled.once, [&] {
    static const config::ScopeLists no_entries;
    const config::ScopeLists* lists = services.context.capabilities.global_scope("fs");
    compiled.scope = config::FsScope::from(lists != nullptr ? *lists : no_entries,
                                           config::current_path_folders());
  });
  return *compiled.scope;
}

}  // namespace

bool fs_scope_admits(Services& services, const fs::path& path) {
  platform::Shell& shell = services.shell;
  return compiled_fs_scope(services).admits(
      path, [&shell](const fs::path& p) { return shell.is_allowed_in_fs_scope(p); });
}

namespace fs_scope {

std::expected<fs::path, std::string> checked_path(Call& call, const std::string& given, Use use) {
  const auto forbidden = [&] { return std::unexpected("forbidden path: " + given); };
  const fs::path path(given);
  if (!path.is_absolute()) return forbidden();
  if (!fs_scope_admits(call.services, path)) return forbidden();

  const auto is_link = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  if (use == Use::entry_itself) {
    const fs::path normal = path.lexically_normal();
    if (normal.has_filename()) {
      const fs::path parent = config::resolved_path(normal.parent_path());
      fs::path entry = parent / normal.filename();
      // The scope was applied to where the link leads; the link itself must lie in a folder
      // in reach as well.
      if (is_link(entry) && !fs_scope_admits(call.services, parent)) return forbidden();
      return entry;
    }
  }
  fs::path resolved = config::resolved_path(path);
  // Resolving stops at a link that leads nowhere; creating through it would create its target,
  // which no scope has seen.
  if (use == Use::may_create && is_link(resolved)) return forbidden();
  return resolved;
}

}  // namespace fs_scope
}  // namespace velqo::plugins
