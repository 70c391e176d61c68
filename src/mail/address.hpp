// Mailboxes: a bare address, or a display name followed by the address in angle brackets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velqo::mail {

// A letter or digit of ASCII, whatever the process's locale says of other bytes.
[[nodiscard]] constexpr bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

struct Mailbox {
  std::optional<std::string> name;
  std::string user;    // the part before the last "@"
  std::string domain;  // the part after it

  [[nodiscard]] std::string address() const { return user + "@" + domain; }
};

// Parses one mailbox. The failure texts: "Missing domain or user", "Unbalanced angle bracket",
// "Invalid email user", "Invalid email domain", "Invalid input" (also for any control
// character, so that no line break reaches a header or the envelope).
[[nodiscard]] core::Result<Mailbox> parse_mailbox(std::string_view text);

}  // namespace velqo::mail
