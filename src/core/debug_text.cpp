#include "core/debug_text.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace velqo::core {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x80) {
      const auto step = core::utf8::step(p, end);
      if (!step.valid) {
        for (std::size_t i = 0; i < step.length; ++i) out += fmt::format("\\x{:02x}", p[i]);
      } else if (c == 0xC2 && p[1] <= 0x9F) {
        out += fmt::format("\\u{{{:x}}}", p[1]);  // C1 control, U+0080..U+009F
      } else {
        out.append(reinterpret_cast<const char*>(p), step.length);
      }
      p += step.length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(static_cast<char>(c));
    }
    ++p;
  }
  out.push_back('"');
  return out;
}

std::string debug_optional(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(" + debug_quoted(*text) + ")";
}

std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(texts[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace velqo::core
