#include "platform/shell.hpp"

#include <unicode/uchar.h>

#include "core/utf8.hpp"

namespace velqo::platform {

bool is_legal_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = core::utf8::next_code_point(name, i);
    if (!c) return false;  // not UTF-8
    if (*c == '-' || *c == '/' || *c == ':' || *c == '_') continue;
    if (!u_isalnum(static_cast<UChar32>(*c))) return false;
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
  return core::utf8::cut_chars(title, kMaxTitleChars);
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
