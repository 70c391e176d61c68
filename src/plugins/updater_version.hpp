// Versions as the updater reads and compares them: semantic versions, of which an update
// description may write the offered one with a leading "v" as release tags often are.
#pragma once

#include <compare>
#include <expected>
#include <string>
#include <string_view>

#include "config/semantic_version.hpp"

namespace velqo::plugins::updater {

// The version of an update description: a semantic version, optionally after one "v".
[[nodiscard]] std::expected<config::SemanticVersion, std::string> parse_offered_version(
    std::string_view text);

// Precedence: build metadata is ignored, a pre-release sorts before its release, numeric
// identifiers compare as numbers and before alphanumeric ones, and a longer list of equal
// identifiers sorts after a shorter one.
[[nodiscard]] std::strong_ordering precedence(const config::SemanticVersion& a,
                                              const config::SemanticVersion& b);

}  // namespace velqo::plugins::updater
