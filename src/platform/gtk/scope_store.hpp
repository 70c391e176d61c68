// The two run-time file scopes of the shell (the file service's scope and the asset-protocol
// scope) and the asset scope's configured patterns. Single files added at run time are kept in
// a small JSON file so that they survive restarts. No GTK here: the store is plain C++ and
// safe to use from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/path_pattern.hpp"
#include "config/security_policy.hpp"
#include "platform/shell.hpp"

namespace velqo::platform::gtk {

enum class Scope : std::uint8_t { fs, asset };

class ScopeStore {
 public:
  // Reads the grants kept in `file`; a missing file holds none, an unreadable one is logged and
  // ignored. An empty `file` keeps grants for this run only.
  ScopeStore(std::filesystem::path file, const config::AssetScope& asset_scope,
             const config::PathFolders& folders);

  // Adds one exact file. Paths must be absolute. A grant that cannot be written to the file
  // still holds for this run (the failure is logged).
  Result<void> allow_file(Scope scope, const std::filesystem::path& path);

  // Whether the file was added to the scope (now or by an earlier run).
  [[nodiscard]] bool is_granted(Scope scope, const std::filesystem::path& path) const;

  // Whether the asset protocol may serve the file: an allow pattern or an added file admits it
  // and no deny pattern forbids it.
  [[nodiscard]] bool asset_allows(const std::filesystem::path& path) const;

 private:
  struct Grants {
    std::vector<std::filesystem::path> order;  // as added, for the file
    std::set<std::filesystem::path> lexical;   // lexically normal forms
    std::set<std::filesystem::path> resolved;  // resolved when added
  };

  [[nodiscard]] Grants& grants(Scope scope) { return scope == Scope::fs ? m_fs : m_asset; }
  [[nodiscard]] const Grants& grants(Scope scope) const {
    return scope == Scope::fs ? m_fs : m_asset;
  }
  [[nodiscard]] bool granted_locked(const Grants& grants, const std::filesystem::path& path) const;
  void add_locked(Grants& grants, const std::filesystem::path& path);
  void load();
  void save_locked() const;

  std::filesystem::path m_file;
  std::vector<config::PathPattern> m_allow;
  std::vector<config::PathPattern> m_deny;
  mutable std::mutex m_mutex;
  Grants m_fs;
  Grants m_asset;
};

}  // namespace velqo::platform::gtk
