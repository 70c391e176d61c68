// The debug form in which log records and console lines show texts and paths: in double
// quotes, with quotes, backslashes and control characters escaped ("C:\\a" for C:\a), bytes
// that are not UTF-8 as \xNN; optional texts as None or Some("...").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velqo::core {

[[nodiscard]] std::string debug_quoted(std::string_view text);
[[nodiscard]] std::string debug_optional(const std::optional<std::string>& text);
// ["a", "b"]
[[nodiscard]] std::string debug_list(const std::vector<std::string>& texts);

}  // namespace velqo::core
