#include "core/byte_range.hpp"

#include <algorithm>
#include <charconv>

namespace velqo::core {

namespace {

// An unsigned decimal number, one optional leading "+"; nothing on overflow or other text.
std::optional<std::uint64_t> parse_range_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

bool is_visible_header_text(std::string_view s) {
  return std::ranges::all_of(s, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

std::optional<ByteRange> select_byte_range(std::string_view value, std::uint64_t size,
                                           RangeSyntax syntax) {
  if (!is_visible_header_text(value) || !value.starts_with("bytes=")) return std::nullopt;
  const std::string_view ranges = value.substr(6);
  const std::size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  if (syntax == RangeSyntax::two_parts && ranges.find('-', dash + 1) != std::string_view::npos)
    return std::nullopt;
  // An empty file has no byte to select (and size - 1 would wrap).
  if (size == 0) return std::nullopt;
  const std::string_view before = ranges.substr(0, dash);
  const std::string_view after = ranges.substr(dash + 1);

  ByteRange r;
  const auto last = parse_range_number(after);
  if (before.empty() && (last || syntax == RangeSyntax::two_parts)) {
    if (!last) return std::nullopt;
    r.start = *last >= size ? 0 : size - *last;
    r.end = size - 1;
  } else {
    r.start = parse_range_number(before).value_or(0);
    r.end = last ? std::min(*last, size - 1) : size - 1;
  }
  if (r.start > r.end || r.start >= size) return std::nullopt;
  return r;
}

}  // namespace velqo::core
