// The two run-time file scopes of the shell (the file service's scope and the asset-protocol
// scope) and the asset scope's configured patterns. Single files added at run time are kept in
// a small JSON file so that they survive restarts. No GTK here: the store is plain C++ and
// safe to use from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/security_policy.hpp"
#include "platform/shell.hpp"

namespace velqo::platform::gtk {

// The folders that the variables of the scope patterns stand for. An empty path: the folder is
// unknown, and patterns that start with its variable allow nothing.
struct ScopeFolders {
  std::filesystem::path app_data;  // $APPDATA: the user data path
  std::filesystem::path temp;      // $TEMP
  std::filesystem::path resource;  // $RESOURCE: ../share/velqo beside the executable
};

// The folders of this process, read from the environment now.
[[nodiscard]] ScopeFolders current_scope_folders();

// Whether a wildcard may match a file name that begins with ".".
enum class LeadingDot : std::uint8_t { literal, wildcard };

// One pattern over path components: a folder variable, then components in which "*" matches
// any run of characters and "?" one character; a component "**" matches any number of
// components, none included. Paths are compared after they have been resolved (symbolic
// links, "." and ".."), so a ".." cannot lead out of the folder.
class PathPattern {
 public:
  // Nothing when the pattern does not start with a known variable or its folder is unknown.
  [[nodiscard]] static std::optional<PathPattern> resolve(std::string_view pattern,
                                                          const ScopeFolders& folders,
                                                          LeadingDot leading_dot);

  // `resolved` must already be absolute and resolved.
  [[nodiscard]] bool matches(const std::filesystem::path& resolved) const;

 private:
  PathPattern() = default;

  std::vector<std::string> m_base;  // the folder's components, compared literally
  std::vector<std::string> m_rest;  // the pattern's own components
  LeadingDot m_leading_dot = LeadingDot::literal;
};

enum class Scope : std::uint8_t { fs, asset };

class ScopeStore {
 public:
  // Reads the grants kept in `file`; a missing file holds none, an unreadable one is logged and
  // ignored. An empty `file` keeps grants for this run only.
  ScopeStore(std::filesystem::path file, const config::AssetScope& asset_scope,
             const ScopeFolders& folders);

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
  std::vector<PathPattern> m_allow;
  std::vector<PathPattern> m_deny;
  mutable std::mutex m_mutex;
  Grants m_fs;
  Grants m_asset;
};

// The file's path resolved as far as it exists, the rest normalised lexically.
[[nodiscard]] std::filesystem::path resolve_path(const std::filesystem::path& path);

}  // namespace velqo::platform::gtk
