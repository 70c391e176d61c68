// The scopes of the plugin commands: the URLs and paths that a command may reach once a grant
// has admitted the call. Each entry is a JSON object in the form the plugin reads ({"url":
// pattern} for http and opener, {"path": pattern} for fs); UrlScope and FsScope below parse the
// patterns of a scope once, and the checks apply those.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/path_pattern.hpp"
#include "config/url.hpp"
#include "config/url_pattern.hpp"

namespace velqo::config {

// What one scope admits: a value is admitted by an allow entry and refused by any deny entry.
// Its members are defined in command_scopes.cpp, so that the files which only pass scopes along
// need nlohmann's declarations alone; code that reads or builds the entries includes
// <nlohmann/json.hpp>.
struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;

  ScopeLists();
  ScopeLists(const ScopeLists&);
  ScopeLists(ScopeLists&&) noexcept;
  ScopeLists& operator=(const ScopeLists&);
  ScopeLists& operator=(ScopeLists&&) noexcept;
  ~ScopeLists();
  friend bool operator==(const ScopeLists&, const ScopeLists&);
};

// By scope id; a grant names its command scope by id.
using CommandScopeMap = std::map<std::uint64_t, ScopeLists>;
// By plugin name; applies to every command of the plugin.
using GlobalScopeMap = std::map<std::string, ScopeLists, std::less<>>;

// The window shell's documentation host, named by the HTTP scopes' deny entry. It lies outside
// both allow entries (a reserved name that never resolves), so the entry changes no outcome.
inline constexpr std::string_view shell_docs_host = "docs.shell.invalid";

// Ids 1 to 4, the scopes of "plugin:http|fetch", "plugin:http|fetch_cancel",
// "plugin:http|fetch_read_body" and "plugin:http|fetch_send", all four alike: the IPv4 loopback
// address over http on any port, and every subdomain of `maker_domain` over https.
[[nodiscard]] CommandScopeMap command_scopes(std::string_view maker_domain);

// "fs": the Documents, home and Downloads folders and the entries directly inside them.
// "opener": mailto:, tel:, http: and https: URLs.
[[nodiscard]] GlobalScopeMap global_scopes();

// A scope of {"url": pattern} entries with its patterns parsed once. An entry that does not read
// as a URL pattern allows nothing and, as a deny entry, denies everything.
class UrlScope {
 public:
  UrlScope() = default;  // admits nothing
  [[nodiscard]] static UrlScope from(const ScopeLists& scope);

  // The URL as parsed, when it is one that an allow entry matches and no deny entry does.
  [[nodiscard]] std::optional<Url> admit(std::string_view url) const;

 private:
  std::vector<UrlPattern> m_allow;
  std::vector<UrlPattern> m_deny;
  bool m_deny_all = false;
};

// The HTTP plugin's check of a request URL against the scope of the admitting grant: the URL as
// parsed (fetch exactly that), or "url not allowed on the configured scope: " and the URL.
[[nodiscard]] std::expected<Url, std::string> check_http_url(const UrlScope& scope,
                                                             std::string_view url);

// The opener plugin's check against its global scope: the URL as parsed, or
// "Not allowed to open url " and the URL.
[[nodiscard]] std::expected<Url, std::string> check_opener_url(const UrlScope& scope,
                                                               std::string_view url);

// The file-system plugin's global scope, its variables resolved with the folders given; leading
// dots are matched only literally. An entry that does not read as a path pattern allows nothing
// and, as a deny entry, denies everything.
class FsScope {
 public:
  [[nodiscard]] static FsScope from(const ScopeLists& scope, const PathFolders& folders);

  // The shell's run-time file scope (single files the program allowed); asked with the path as
  // the command gave it.
  using RuntimeGrant = std::function<bool(const std::filesystem::path&)>;

  // Whether the plugin may reach `path` (absolute; relative paths are refused): resolved, it is
  // allowed by this scope or by `runtime_granted`, and no deny entry matches it.
  [[nodiscard]] bool admits(const std::filesystem::path& path,
                            const RuntimeGrant& runtime_granted = {}) const;

 private:
  std::vector<PathPattern> m_allow;
  std::vector<PathPattern> m_deny;
  bool m_deny_all = false;
};

}  // namespace velqo::config
