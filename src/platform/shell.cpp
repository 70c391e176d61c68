#include "platform/shell.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velqo::platform {

bool is_legal_event_name(std::string_view name) {
  if (name.empty()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  if (static_cast<std::size_t>(length) != name.size()) return false;
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;  // not UTF-8
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (!u_isalnum(c)) return false;
  }
  return true;
}

Result<void> check_event_name(std::string_view name) {
  if (is_legal_event_name(name)) return {};
  std::string text = "illegal event name `";
  text.append(name);
  text.append("`: only letters, digits, `-`, `/`, `:` and `_` are allowed");
  return std::unexpected(std::move(text));
}

std::string_view cut_title(std::string_view title) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < title.size(); ++i) {
    // A character starts at every byte that does not continue a sequence.
    if ((static_cast<unsigned char>(title[i]) & 0xC0) == 0x80) continue;
    if (++chars > kMaxTitleChars) return title.substr(0, i);
  }
  return title;
}

Result<void> check_label(std::string_view label) {
  if (is_legal_event_name(label)) return {};
  std::string text = "illegal label `";
  text.append(label);
  text.append("`: only letters, digits, `-`, `/`, `:` and `_` are allowed");
  return std::unexpected(std::move(text));
}

void deliver_invocation(const InvokeHandler& handler, Invocation&& call) {
  if (handler && handler(std::move(call))) return;
  call.resolver.reject_text("Command " + call.command + " not found");
}

}  // namespace velqo::platform
