#include "plugins/fs_scope.hpp"

#include "config/command_scopes.hpp"
#include "config/path_pattern.hpp"

namespace velqo::plugins {

bool fs_scope_admits(Services& services, const std::filesystem::path& path) {
  static const config::ScopeLists no_entries;
  const config::ScopeLists* lists = services.context.capabilities.global_scope("fs");
  const config::FsScope scope =
      config::FsScope::from(lists != nullptr ? *lists : no_entries, config::current_path_folders());
  platform::Shell& shell = services.shell;
  return scope.admits(
      path, [&shell](const std::filesystem::path& p) { return shell.is_allowed_in_fs_scope(p); });
}

}  // namespace velqo::plugins
