// The grant table of the plugin commands ("plugin:<plugin>|<command>"): which window, showing
// which page, may call each of them, and which command scope an admitted call then applies. The
// program's own commands have no key here. Built once with the application context and only
// read afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_scopes.hpp"
#include "config/url.hpp"
#include "config/url_pattern.hpp"

namespace velqo::config {

enum class BuildKind : std::uint8_t { release, development };

[[nodiscard]] BuildKind this_build();

// The window shell's internal command by which a page fetches data that was sent to it over a
// channel. It passes without a grant.
inline constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";

// One way in which a command may be called.
struct CommandGrant {
  // Absent: the local context (the page is one of the embedded pages, velqo-app://localhost).
  // Present: the page's URL must match it.
  std::optional<UrlPattern> remote{};
  // Glob patterns over the calling window's label.
  std::vector<std::string> windows{};
  // Glob patterns over the web view's label; each window holds one web view under the window's
  // own label.
  std::vector<std::string> webviews{};
  // The command scope that an admitted call applies.
  std::optional<std::uint64_t> scope_id{};

  [[nodiscard]] bool admits(std::string_view window_label, const Url& page) const;
};

// By key, in byte order.
using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct CapabilityTable {
  GrantMap allowed{};
  GrantMap denied{};  // empty
  CommandScopeMap command_scopes{};
  GlobalScopeMap global_scopes{};
  // The URL scopes among them with their patterns parsed: the command scopes by id, and the
  // opener's global scope.
  std::map<std::uint64_t, UrlScope> command_url_scopes{};
  UrlScope opener_url_scope{};

  // The grant that admits a call of `key` from the window `window_label` showing `page_url`
  // (the full URL of the calling document), or "Command <key> not allowed by ACL". A null grant
  // for channel_fetch_command, which needs none.
  [[nodiscard]] std::expected<const CommandGrant*, std::string> check(
      std::string_view key, std::string_view window_label, std::string_view page_url) const;

  // The parsed command scope of this id, or nullptr.
  [[nodiscard]] const UrlScope* command_url_scope(std::uint64_t scope_id) const;
  // The command scope that `grant` names, or nullptr.
  [[nodiscard]] const ScopeLists* command_scope(const CommandGrant* grant) const;
  // The global scope of a plugin ("fs", "opener"), or nullptr.
  [[nodiscard]] const ScopeLists* global_scope(std::string_view plugin) const;
};

// "Command <key> not allowed by ACL".
[[nodiscard]] std::string not_allowed_by_acl(std::string_view key);

// The URL patterns of the remote grants, in order. Release: the hosted application. Development:
// the loopback development server on port 3000, the development host on port 3000 over http,
// then the hosted application.
[[nodiscard]] std::vector<std::string> remote_ipc_origins(BuildKind build,
                                                          std::string_view hosted_origin);

// The whole table. Fails only when a pattern does not parse, a defect of the configuration (the
// hosted origin is a build setting, or its checked development override).
[[nodiscard]] std::expected<CapabilityTable, std::string> build_capability_table(
    BuildKind build, std::string_view hosted_origin);

// The keys of the two grant sets: granted to "main" and "splashscreen" on every trusted page,
// and granted to "main" on the embedded pages.
[[nodiscard]] std::span<const std::string_view> shared_grant_keys();
[[nodiscard]] std::span<const std::string_view> main_window_grant_keys();

}  // namespace velqo::config
