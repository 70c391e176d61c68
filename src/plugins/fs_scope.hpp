// The file-system plugin's reach, which every command that takes a path from the page checks:
// the "fs" global scope, or the shell's run-time file scope.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "plugins/plugin.hpp"

namespace velqo::plugins {

// Whether the pages may reach `path` (absolute; a relative one is refused): the "fs" global
// scope, resolved with the folders of the first check, or the shell's run-time file scope allows
// it, and no deny entry matches it.
[[nodiscard]] bool fs_scope_admits(Services& services, const std::filesystem::path& path);

namespace fs_scope {

// How a command uses the path that it checks.
enum class Use : std::uint8_t {
  existing,      // reads, lists, describes or opens what the path leads to
  may_create,    // may create the final entry
  entry_itself,  // describes the final entry without following a link there
};

// The path to work on once `given` is in reach, or "forbidden path: <given>". The path is
// resolved for the check, and the command works on that resolved path, so that a link cannot
// send it elsewhere afterwards.
[[nodiscard]] std::expected<std::filesystem::path, std::string> checked_path(
    Call& call, const std::string& given, Use use);

}  // namespace fs_scope
}  // namespace velqo::plugins
