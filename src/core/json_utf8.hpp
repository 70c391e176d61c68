// UTF-8 sequence checking shared by the JSON parser (which refuses bad text) and the JSON
// writer (which replaces it), and by the few places that check text the same way.
#pragma once

#include <cstddef>

namespace velqo::core::json::detail {

struct Utf8Step {
  // Bytes taken: the whole sequence when valid, otherwise the maximal ill-formed prefix
  // (at least 1), which is what one U+FFFD replaces.
  std::size_t length;
  bool valid;
  // Invalid only because the text ended inside the sequence.
  bool cut_by_end;
};

// Checks the sequence that starts with the non-ASCII byte at p (p < end).
[[nodiscard]] inline Utf8Step utf8_step(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  std::size_t need = 0;
  // Allowed range of the second byte; later bytes are always 0x80..0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {1, false, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (p + i == end) return {i, false, true};
    const unsigned char c = p[i];
    const bool ok = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return {i, false, false};
  }
  return {need + 1, true, false};
}

}  // namespace velqo::core::json::detail
