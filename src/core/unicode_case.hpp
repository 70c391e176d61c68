// Unicode case mapping of UTF-8 text (the full mappings, not locale-tailored).
#pragma once

#include <string>
#include <string_view>

namespace velqo::core {

// The text lowercased; ill-formed bytes become U+FFFD.
[[nodiscard]] std::string to_lower(std::string_view text);

}  // namespace velqo::core
