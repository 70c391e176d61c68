// The shell plugin's open pattern.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velqo::plugins::shell {

// The pattern that "open": true stands for: mailto:, tel:, http: and https: targets.
inline constexpr std::string_view default_open_pattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// The pattern of the plugin's settings ({"open": true | false | "<pattern>"}); nothing when open
// is not allowed.
[[nodiscard]] std::optional<std::string> open_pattern(const nlohmann::json* settings);

// Whether the pattern finds a match in the target (Unicode-aware, as a search: anchors are the
// pattern's own); the error when the pattern does not compile.
[[nodiscard]] std::expected<bool, std::string> pattern_matches(std::string_view pattern,
                                                               std::string_view target);

}  // namespace velqo::plugins::shell
