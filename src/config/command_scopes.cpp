#include "config/command_scopes.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "config/url_pattern.hpp"

namespace velqo::config {

ScopeLists::ScopeLists() = default;
ScopeLists::ScopeLists(const ScopeLists&) = default;
ScopeLists::ScopeLists(ScopeLists&&) noexcept = default;
ScopeLists& ScopeLists::operator=(const ScopeLists&) = default;
ScopeLists& ScopeLists::operator=(ScopeLists&&) noexcept = default;
ScopeLists::~ScopeLists() = default;

bool operator==(const ScopeLists& a, const ScopeLists& b) {
  return a.allow == b.allow && a.deny == b.deny;
}

namespace {

using nlohmann::json;

json url_entry(std::string pattern) {
  return json{{"url", std::move(pattern)}};
}
json path_entry(std::string pattern) {
  return json{{"path", std::move(pattern)}};
}

// The text of the entry's member `key`, when it has one.
std::optional<std::string> member(const json& entry, const char* key) {
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The entry's URL pattern, when it has one that parses.
std::optional<UrlPattern> url_pattern_of(const json& entry) {
  const std::optional<std::string> text = member(entry, "url");
  if (!text) return std::nullopt;
  auto pattern = UrlPattern::parse(*text);
  if (!pattern) return std::nullopt;
  return *std::move(pattern);
}

}  // namespace

UrlScope UrlScope::from(const ScopeLists& scope) {
  UrlScope result;
  for (const json& entry : scope.allow) {
    if (auto pattern = url_pattern_of(entry)) result.m_allow.push_back(*std::move(pattern));
  }
  for (const json& entry : scope.deny) {
    if (auto pattern = url_pattern_of(entry)) {
      result.m_deny.push_back(*std::move(pattern));
    } else {
      result.m_deny_all = true;
    }
  }
  return result;
}

std::optional<Url> UrlScope::admit(std::string_view text) const {
  std::optional<Url> url = Url::parse(text);
  if (!url) return std::nullopt;
  const auto matches = [&](const UrlPattern& pattern) { return pattern.matches(*url); };
  if (std::ranges::none_of(m_allow, matches)) return std::nullopt;
  if (m_deny_all || std::ranges::any_of(m_deny, matches)) return std::nullopt;
  return url;
}

CommandScopeMap command_scopes(std::string_view maker_domain) {
  CommandScopeMap scopes;
  for (std::uint64_t id = 1; id <= 4; ++id) {
    ScopeLists lists;
    lists.allow.push_back(url_entry("http://127.0.0.1:*/*"));
    lists.allow.push_back(url_entry("https://*." + std::string(maker_domain)));
    lists.deny.push_back(url_entry("https://" + std::string(shell_docs_host)));
    scopes.emplace(id, std::move(lists));
  }
  return scopes;
}

GlobalScopeMap global_scopes() {
  GlobalScopeMap scopes;
  ScopeLists fs;
  for (const char* pattern :
       {"$DOCUMENT", "$DOCUMENT/*", "$HOME", "$HOME/*", "$DOWNLOAD", "$DOWNLOAD/*"}) {
    fs.allow.push_back(path_entry(pattern));
  }
  scopes.emplace("fs", std::move(fs));
  ScopeLists opener;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    opener.allow.push_back(url_entry(pattern));
  }
  scopes.emplace("opener", std::move(opener));
  return scopes;
}

std::expected<Url, std::string> check_http_url(const UrlScope& scope, std::string_view url) {
  if (auto admitted = scope.admit(url)) return *std::move(admitted);
  return std::unexpected("url not allowed on the configured scope: " + std::string(url));
}

std::expected<Url, std::string> check_opener_url(const UrlScope& scope, std::string_view url) {
  if (auto admitted = scope.admit(url)) return *std::move(admitted);
  return std::unexpected("Not allowed to open url " + std::string(url));
}

FsScope FsScope::from(const ScopeLists& scope, const PathFolders& folders) {
  FsScope result;
  for (const json& entry : scope.allow) {
    const std::optional<std::string> text = member(entry, "path");
    if (!text) continue;
    if (auto pattern = PathPattern::parse(*text, folders, LeadingDot::literal)) {
      result.m_allow.push_back(*std::move(pattern));
    }
  }
  for (const json& entry : scope.deny) {
    const std::optional<std::string> text = member(entry, "path");
    std::expected<PathPattern, std::string> pattern = std::unexpected(std::string("no path"));
    if (text) pattern = PathPattern::parse(*text, folders, LeadingDot::literal);
    if (!pattern) {
      result.m_deny_all = true;
      continue;
    }
    result.m_deny.push_back(*std::move(pattern));
  }
  return result;
}

bool FsScope::admits(const std::filesystem::path& path, const RuntimeGrant& runtime_granted) const {
  if (m_deny_all || !path.is_absolute()) return false;
  const std::filesystem::path resolved = resolved_path(path);
  for (const PathPattern& deny : m_deny) {
    if (deny.matches(resolved)) return false;
  }
  for (const PathPattern& allow : m_allow) {
    if (allow.matches(resolved)) return true;
  }
  return runtime_granted && runtime_granted(path);
}

}  // namespace velqo::config
