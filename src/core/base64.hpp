// Standard Base64 (RFC 4648: A-Z, a-z, 0-9, "+", "/", "=" padding), without line breaks.
#pragma once

#include <string>
#include <string_view>

namespace velqo::core {

[[nodiscard]] std::string base64_encode(std::string_view bytes);

}  // namespace velqo::core
