// Standard Base64 (A-Z, a-z, 0-9, "+", "/"), the closing "=" padding required: for attachment
// content the page marks as Base64 (core/base64.hpp encodes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velqo::mail::base64 {

// Decodes strictly: no blanks, no line breaks, canonical padding, no stray bits in the last
// symbol. The failure texts: "Invalid byte B, offset N.", "Invalid last symbol B, offset N.",
// "Encoded text cannot have a 6-bit remainder.", "Invalid padding".
[[nodiscard]] core::Result<std::string> decode(std::string_view text);

}  // namespace velqo::mail::base64
