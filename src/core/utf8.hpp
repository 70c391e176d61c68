// The program's one UTF-8 code: validation, the decoder's fault report, replacement of ill-formed
// bytes, character counts and cuts at a character boundary. Well-formed means the Unicode
// definition: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velqo::core::utf8 {

struct Step {
  // Bytes taken: the whole sequence when valid, otherwise the maximal ill-formed prefix
  // (at least 1), which is what one U+FFFD replaces.
  std::size_t length;
  bool valid;
  // Invalid only because the text ended inside the sequence.
  bool cut_by_end;
};

// Checks the sequence that starts at p (p < end). Inline: the JSON reader and writer call it
// for every non-ASCII character.
[[nodiscard]] inline Step step(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  if (lead < 0x80) return {1, true, false};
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

// The step at text[i] (i < text.size()).
[[nodiscard]] inline Step step_at(std::string_view text, std::size_t i) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  return step(begin + i, begin + text.size());
}

// The code point at text[i], with i moved past it; nothing (and i unchanged) for an ill-formed
// sequence.
[[nodiscard]] std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

// Whether a NUL byte is text. C string interfaces (GLib, GTK) take none, so for them it is a
// fault like an ill-formed byte, as GLib's own g_utf8_validate and g_utf8_make_valid treat it.
enum class Nul : unsigned char { text, fault };

[[nodiscard]] bool is_valid(std::string_view text, Nul nul = Nul::text);

// Where a byte sequence stops being UTF-8: the length of the valid prefix and, unless the
// sequence merely ends too early, the length of the invalid sequence found there.
struct Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
  // "invalid utf-8 sequence of N bytes from index I" or
  // "incomplete utf-8 byte sequence from index I"
  [[nodiscard]] std::string describe() const;
};
[[nodiscard]] std::optional<Error> check(std::string_view bytes);

enum class Replace : unsigned char {
  each_fault,  // each maximal ill-formed prefix (or a single byte) becomes one U+FFFD
  each_byte,   // each byte that is not part of a valid sequence becomes one U+FFFD
};

inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The bytes as UTF-8 text with the ill-formed parts (and NUL bytes, when they are faults)
// replaced by U+FFFD.
void append_lossy(std::string& out, std::string_view bytes, Replace replace = Replace::each_fault,
                  Nul nul = Nul::text);
[[nodiscard]] std::string lossy(std::string_view bytes, Replace replace = Replace::each_fault,
                                Nul nul = Nul::text);

// Number of characters of valid text (bytes that do not continue a sequence).
[[nodiscard]] std::size_t count_chars(std::string_view text);
[[nodiscard]] bool has_non_ascii(std::string_view text);

// The text's first `max_chars` characters (all of it when it has no more).
[[nodiscard]] std::string_view cut_chars(std::string_view text, std::size_t max_chars);
// The longest start of the text of at most `max_bytes` bytes that does not end inside a
// character.
[[nodiscard]] std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);

// Unicode White_Space.
[[nodiscard]] bool is_white_space(char32_t c);
// True when the text is empty or made only of White_Space characters; false for text that is
// not UTF-8.
[[nodiscard]] bool is_blank(std::string_view text);
// The valid text without its leading and trailing White_Space characters.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace velqo::core::utf8
