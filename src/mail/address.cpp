#include "mail/address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "core/utf8.hpp"

namespace velqo::mail {
namespace {

constexpr std::string_view kMissing = "Missing domain or user";
constexpr std::string_view kUnbalanced = "Unbalanced angle bracket";
constexpr std::string_view kInvalidUser = "Invalid email user";
constexpr std::string_view kInvalidDomain = "Invalid email domain";
constexpr std::string_view kInvalidInput = "Invalid input";

core::Result<Mailbox> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_atext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 letters of an internationalised address
  if (is_ascii_alnum(c)) return true;
  return std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr && c != 0;
}

// A dot-atom (runs of atext joined by single dots) or a quoted string.
bool valid_user(std::string_view user) {
  if (user.size() >= 2 && user.front() == '"' && user.back() == '"') {
    for (std::size_t i = 1; i + 1 < user.size(); ++i) {
      const char c = user[i];
      if (c == '\\') {
        if (++i + 1 >= user.size()) return false;
      } else if (c == '"') {
        return false;
      }
    }
    return true;
  }
  if (user.front() == '.' || user.back() == '.') return false;
  for (std::size_t i = 0; i < user.size(); ++i) {
    const auto c = static_cast<unsigned char>(user[i]);
    if (c == '.') {
      if (user[i - 1] == '.') return false;
    } else if (!is_atext(c)) {
      return false;
    }
  }
  return true;
}

// Host-name labels (letters, digits, hyphens, or UTF-8 letters of an internationalised name), or
// an address literal in square brackets.
bool valid_domain(std::string_view domain) {
  if (domain.front() == '[') {
    if (domain.back() != ']') return false;
    std::string inner(domain.substr(1, domain.size() - 2));
    unsigned char buffer[16];
    if (inner.starts_with("IPv6:")) return ::inet_pton(AF_INET6, inner.c_str() + 5, buffer) == 1;
    return ::inet_pton(AF_INET, inner.c_str(), buffer) == 1;
  }
  if (domain.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find('.', start);
    const std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (const char ch : label) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x80 && !is_ascii_alnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// A display name: words as they stand, or a quoted string whose escapes are undone.
std::optional<std::string> display_name(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
      if (text[i] == '\\' && i + 2 < text.size()) ++i;
      out += text[i];
    }
    return out;
  }
  return std::string(text);
}

}  // namespace

core::Result<Mailbox> parse_mailbox(std::string_view text) {
  if (!core::utf8::is_valid(text)) return fail(kInvalidInput);
  if (std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
      })) {
    return fail(kInvalidInput);
  }
  text = trim(text);
  Mailbox box;
  std::string_view address = text;
  const std::size_t open = text.find('<');
  const std::size_t close = text.find('>');
  if (open != std::string_view::npos || close != std::string_view::npos) {
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        text.find('<', open + 1) != std::string_view::npos ||
        text.find('>', close + 1) != std::string_view::npos) {
      return fail(kUnbalanced);
    }
    if (close + 1 != text.size()) return fail(kInvalidInput);
    box.name = display_name(text.substr(0, open));
    address = trim(text.substr(open + 1, close - open - 1));
  }
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return fail(kMissing);
  const std::string_view user = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  if (!valid_user(user)) return fail(kInvalidUser);
  if (!valid_domain(domain)) return fail(kInvalidDomain);
  box.user = std::string(user);
  box.domain = std::string(domain);
  return box;
}

}  // namespace velqo::mail
