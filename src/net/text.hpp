// A response body as text: the charset its Content-Type names, looked up by the WHATWG Encoding
// Standard's labels (UTF-8 for none, or for a label it does not know), a leading byte-order mark
// taking precedence, malformed bytes replaced by U+FFFD. Decoding never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velqo::net {

// The encoding's name for a label ("latin1" gives "windows-1252"), or nothing.
[[nodiscard]] std::optional<std::string_view> encoding_for_label(std::string_view label);

// The charset parameter of a media type, when the text parses as one and has it.
[[nodiscard]] std::optional<std::string> charset_of(std::string_view content_type);

[[nodiscard]] std::string decode_body(std::string_view bytes,
                                      const std::optional<std::string>& content_type);

// The words of a text: the runs of characters that are not Unicode white space, in order.
[[nodiscard]] std::vector<std::string> collect_keywords(std::string_view text);

}  // namespace velqo::net
