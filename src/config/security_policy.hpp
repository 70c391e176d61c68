// The security section: the policy sent with the embedded pages and the asset-protocol scope.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/csp.hpp"

namespace velqo::config {

// The local files the asset protocol may serve. Patterns are globs over path components ("*"
// one component, "**" any number) that start with a folder variable ($RESOURCE, $APPDATA,
// $TEMP); the shell resolves and matches them, and adds single files at run time.
struct AssetScope {
  std::vector<std::string> allow{};
  std::vector<std::string> deny{};
  std::optional<bool> require_literal_leading_dot{};  // absent: the shell's default
  friend bool operator==(const AssetScope&, const AssetScope&) = default;
};

enum class CspModification : std::uint8_t {
  add_hashes_and_nonces,  // the shell adds the pages' hashes and fresh nonces
  keep_as_written,
};

// There is no isolation page, no capability file and no extra response header: none has a
// member here.
struct SecurityPolicy {
  std::optional<ContentSecurityPolicy> csp{};
  std::optional<ContentSecurityPolicy> dev_csp{};  // absent: csp applies in development too
  bool freeze_prototype = false;
  CspModification csp_modification = CspModification::add_hashes_and_nonces;
  AssetScope asset_protocol_scope{};
  friend bool operator==(const SecurityPolicy&, const SecurityPolicy&) = default;
};

// The policy of the embedded pages, naming `hosted` as the hosted application's origin.
[[nodiscard]] ContentSecurityPolicy content_security_policy(std::string_view hosted);

[[nodiscard]] SecurityPolicy security_policy(std::string_view hosted);

}  // namespace velqo::config
