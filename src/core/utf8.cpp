#include "core/utf8.hpp"

#include <fmt/format.h>

namespace velqo::core::utf8 {
namespace {

bool continues_sequence(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const Step s = step_at(text, i);
  if (!s.valid) return std::nullopt;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  char32_t cp = 0;
  switch (s.length) {
    case 1:
      cp = byte(0);
      break;
    case 2:
      cp = byte(0) & 0x1F;
      break;
    case 3:
      cp = byte(0) & 0x0F;
      break;
    default:
      cp = byte(0) & 0x07;
  }
  for (std::size_t k = 1; k < s.length; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
  i += s.length;
  return cp;
}

bool is_valid(std::string_view text, Nul nul) {
  if (nul == Nul::fault && text.find('\0') != std::string_view::npos) return false;
  return !check(text);
}

std::string Error::describe() const {
  if (error_len)
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Error> check(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = begin + bytes.size();
  const auto* p = begin;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const Step s = step(p, end);
    if (!s.valid) {
      Error error{static_cast<std::size_t>(p - begin), std::nullopt};
      if (!s.cut_by_end) error.error_len = s.length;
      return error;
    }
    p += s.length;
  }
  return std::nullopt;
}

void append_lossy(std::string& out, std::string_view bytes, Replace replace, Nul nul) {
  const unsigned char lowest_plain = nul == Nul::text ? 0x00 : 0x01;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && *p < 0x80 && *p >= lowest_plain) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (*p == 0) {
      out.append(replacement_character);
      ++p;
      continue;
    }
    const Step s = step(p, end);
    if (s.valid) {
      out.append(reinterpret_cast<const char*>(p), s.length);
      p += s.length;
    } else {
      out.append(replacement_character);
      p += replace == Replace::each_fault ? s.length : 1;
    }
  }
}

std::string lossy(std::string_view bytes, Replace replace, Nul nul) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy(out, bytes, replace, nul);
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if (!continues_sequence(c)) ++n;
  return n;
}

bool has_non_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

std::string_view cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continues_sequence(text[i])) continue;
    if (++chars > max_chars) return text.substr(0, i);
  }
  return text;
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && continues_sequence(text[end])) --end;
  return text.substr(0, end);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = next_code_point(text, i);
    if (!cp || !is_white_space(*cp)) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // past the last character that is not White_Space
  bool any = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const auto cp = next_code_point(text, i);
    if (!cp) {
      i = at + 1;  // ill-formed bytes count as text
    } else if (is_white_space(*cp)) {
      continue;
    }
    if (!any) begin = at;
    any = true;
    end = i;
  }
  return any ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace velqo::core::utf8
