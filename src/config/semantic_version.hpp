// Semantic versions: MAJOR.MINOR.PATCH, then an optional pre-release part after "-" and optional
// build metadata after "+", each a list of dot-separated identifiers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velqo::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release{};  // without the "-"; empty: a release
  std::string build{};        // without the "+"; empty: none
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// The strict form: no leading "v", no spaces, no leading zeros in the numbers or in numeric
// pre-release identifiers, no empty identifier, only ASCII letters, digits and "-" in the
// identifiers. The error says what is wrong.
[[nodiscard]] std::expected<SemanticVersion, std::string> parse_semantic_version(
    std::string_view text);

// "1.0.5", "2.0.0-rc.1+build.7".
[[nodiscard]] std::string to_string(const SemanticVersion& version);

}  // namespace velqo::config
