// The one byte range a "Range" header value selects in a file, under the two readings the
// program's file servers use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velqo::core {

// Both ends inclusive.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeSyntax : std::uint8_t {
  // "bytes=" then the text up to the first "-" and the rest; a suffix whose count does not
  // read selects from the start.
  first_hyphen,
  // "bytes=" then exactly two parts around one "-"; a suffix whose count is empty or does not
  // read selects nothing.
  two_parts,
};

// Visible ASCII (32 to 126) and tabs only.
[[nodiscard]] bool is_visible_header_text(std::string_view text);

// The range that the value selects in a file of `size` bytes, or nothing when the whole file is
// to be sent (no usable range, an empty file, a range that starts past the end).
[[nodiscard]] std::optional<ByteRange> select_byte_range(std::string_view value, std::uint64_t size,
                                                         RangeSyntax syntax);

}  // namespace velqo::core
