// The file-system plugin's scope as every plugin applies it to a path it is given.
#pragma once

#include <filesystem>

#include "plugins/plugin.hpp"

namespace velqo::plugins {

// Whether the pages may reach `path` (absolute; a relative one is refused): the "fs" global
// scope, resolved with the current folders, or the shell's run-time file scope allows it, and
// no deny entry matches it.
[[nodiscard]] bool fs_scope_admits(Services& services, const std::filesystem::path& path);

}  // namespace velqo::plugins
