// The two run-time file scopes of the shell (the file service's scope and the asset-protocol
// scope) and the asset scope's configured patterns. Single files added at run time are kept in
// a small JSON file so that they survive restarts. Grants that come in a burst (a page showing
// many files) reach the file in one write, a short while after the first of them; whatever is
// still pending is written when the store ends or flush() is called. No GTK here: the store is
// plain C++ and safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "config/path_pattern.hpp"
#include "config/security_policy.hpp"
#include "platform/shell.hpp"

namespace velqo::platform::gtk {

enum class Scope : std::uint8_t { fs, asset };

class ScopeStore {
 public:
  static constexpr std::chrono::milliseconds kWriteDelay{1000};

  // Reads the grants kept in `file`; a missing file holds none, an unreadable one is logged and
  // ignored. An empty `file` keeps grants for this run only. New grants are written `delay`
  // after the first one that is not on disk yet.
  ScopeStore(std::filesystem::path file, const config::AssetScope& asset_scope,
             const config::PathFolders& folders, std::chrono::milliseconds delay = kWriteDelay);
  // Writes what is pending.
  ~ScopeStore();
  ScopeStore(const ScopeStore&) = delete;
  ScopeStore& operator=(const ScopeStore&) = delete;

  // Writes the grants not yet on disk now; nothing when there are none.
  void flush();

  // Adds one exact file. Paths must be absolute. A file already granted changes nothing. A
  // grant that cannot be written to the file still holds for this run (the failure is logged).
  Result<void> allow_file(Scope scope, const std::filesystem::path& path);

  // Whether the file was added to the scope (now or by an earlier run).
  [[nodiscard]] bool is_granted(Scope scope, const std::filesystem::path& path) const;

  // Whether the asset protocol may serve the file: an allow pattern or an added file admits it
  // and no deny pattern forbids it.
  [[nodiscard]] bool asset_allows(const std::filesystem::path& path) const;

 private:
  // Looked up by hash, so that the cost of a check does not grow with the number of grants.
  struct Grants {
    std::vector<std::filesystem::path> order;  // as added, for the file
    std::unordered_set<std::string> lexical;   // lexically normal forms
    std::unordered_set<std::string> resolved;  // resolved when added
  };

  [[nodiscard]] Grants& grants(Scope scope) { return scope == Scope::fs ? m_fs : m_asset; }
  [[nodiscard]] const Grants& grants(Scope scope) const {
    return scope == Scope::fs ? m_fs : m_asset;
  }
  [[nodiscard]] bool granted_locked(const Grants& grants, const std::filesystem::path& path) const;
  void add_locked(Grants& grants, const std::filesystem::path& path);
  void load();
  [[nodiscard]] std::string text_locked() const;
  void write_later_locked();
  void write_loop(std::stop_token stop);

  std::filesystem::path m_file;
  std::chrono::milliseconds m_delay;
  std::vector<config::PathPattern> m_allow;
  std::vector<config::PathPattern> m_deny;
  // Lock order: m_write_mutex, then m_mutex.
  std::mutex m_write_mutex;  // one write of the file at a time
  mutable std::mutex m_mutex;
  Grants m_fs;
  Grants m_asset;
  bool m_pending = false;  // grants not yet on disk
  std::condition_variable_any m_changed;
  std::jthread m_writer;  // started with the first grant to write
};

}  // namespace velqo::platform::gtk
