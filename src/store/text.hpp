// UTF-8 checks the store needs on page-supplied texts and on file names.
#pragma once

#include <string>
#include <string_view>

namespace velqo::store {

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The text with each byte that is not part of valid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view text);

// True when the text is empty or made only of Unicode White_Space characters; such a script
// has nothing to run.
[[nodiscard]] bool is_blank(std::string_view text);

}  // namespace velqo::store
