#include "config/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/percent.hpp"

namespace velqo::config {
namespace {

using core::hex_value;
using core::percent_decode;

constexpr bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower_b[i]) return false;
  }
  return true;
}

enum class EncodeSet : std::uint8_t { c0_control, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// The text is taken as UTF-8 bytes; every byte of a non-ASCII character is in every set.
void percent_encode(std::string& out, std::string_view s, EncodeSet set) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string encoded(std::string_view s, EncodeSet set) {
  std::string out;
  percent_encode(out, s, set);
  return out;
}

bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// --- Hosts ---

bool forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::optional<std::string> ipv6_host(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  const auto end = [&] { return p >= input.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!end()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && !end() && hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !end()) {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!end()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (end() || !is_digit(at(p))) return std::nullopt;
        while (!end() && is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(
            address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':' && !end()) {
      ++p;
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  constexpr std::string_view digits = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    const std::uint16_t value = address[static_cast<std::size_t>(i)];
    if (ignore_zero && value == 0) continue;
    ignore_zero = false;
    if (best == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (value >> shift) & 0xF;
      if (nibble != 0 || started || shift == 0) {
        out.push_back(digits[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// One part of a dotted IPv4 address in decimal, octal ("0" prefix) or hex ("0x" prefix);
// values past 32 bits are reported as 2^32 + 1 so that the range check refuses them.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  constexpr std::uint64_t too_big = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char c : s) {
    const int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > too_big) value = too_big;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4_host(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// UTS #46 with the options of the URL standard. Plain ASCII names without a punycode label are
// only lower-cased, as the standard allows.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) {
    std::string low = lowered(domain);
    bool punycode = false;
    for (std::string_view label : split_dots(low)) punycode = punycode || label.starts_with("xn--");
    if (!punycode) {
      if (low.empty()) return std::nullopt;
      return low;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status),
      &uidna_close);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // The URL standard checks neither lengths nor hyphens.
  constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0 || length <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
    return ipv6_host(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (char c : input) {
      if (c != '%' && forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return encoded(input, EncodeSet::c0_control);
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return ipv4_host(*ascii);
  return ascii;
}

// Leading and trailing C0 controls and spaces go, tabs and line breaks anywhere go.
std::string cleaned(std::string_view text) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool is_slash(char c, bool special) {
  return c == '/' || (special && c == '\\');
}

bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

enum class FilePath : std::uint8_t { no, yes };

// The path state from its start (the slash that opens the path already consumed). A file URL's
// path keeps a leading drive letter ("C|" written as "C:"), which ".." does not remove.
void parse_segments(std::string_view s, bool special, std::vector<std::string>& path,
                    FilePath file = FilePath::no) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < s.size() && !is_slash(s[end], special)) ++end;
    const std::string_view raw = s.substr(start, end - start);
    const bool slash = end < s.size();
    if (is_double_dot(raw)) {
      const bool drive =
          file == FilePath::yes && path.size() == 1 && is_normalized_drive_letter(path[0]);
      if (!path.empty() && !drive) path.pop_back();
      if (!slash) path.emplace_back();
    } else if (is_single_dot(raw)) {
      if (!slash) path.emplace_back();
    } else if (file == FilePath::yes && path.empty() && is_drive_letter(raw)) {
      path.push_back({raw[0], ':'});
    } else {
      path.push_back(encoded(raw, EncodeSet::path));
    }
    if (!slash) return;
    start = end + 1;
  }
}

}  // namespace

class UrlParser {
 public:
  static std::optional<Url> run(std::string_view text) {
    const std::string input = cleaned(text);
    if (input.empty() || !is_alpha(input[0])) return std::nullopt;
    std::size_t colon = 1;
    while (colon < input.size() &&
           (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
            input[colon] == '-' || input[colon] == '.')) {
      ++colon;
    }
    if (colon == input.size() || input[colon] != ':') return std::nullopt;
    Url url;
    url.m_scheme = lowered(std::string_view(input).substr(0, colon));
    std::string_view rest = std::string_view(input).substr(colon + 1);

    // The fragment runs from the first "#", the query from the first "?" before it.
    const std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
      url.m_fragment = encoded(rest.substr(hash + 1), EncodeSet::fragment);
      rest = rest.substr(0, hash);
    }
    const bool special = url.special();
    std::optional<std::string_view> query;
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
      query = rest.substr(question + 1);
      rest = rest.substr(0, question);
    }
    if (query) {
      url.m_query = encoded(*query, special ? EncodeSet::special_query : EncodeSet::query);
    }

    if (url.m_scheme == "file") {
      if (!file_authority_and_path(url, rest)) return std::nullopt;
    } else if (special) {
      while (!rest.empty() && is_slash(rest.front(), true)) rest.remove_prefix(1);
      if (!authority(url, rest, true)) return std::nullopt;
      if (!rest.empty()) rest.remove_prefix(1);  // the slash that opens the path
      parse_segments(rest, true, url.m_path);
    } else if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      if (!authority(url, rest, false)) return std::nullopt;
      if (!rest.empty()) {
        rest.remove_prefix(1);
        parse_segments(rest, false, url.m_path);
      }
    } else if (rest.starts_with('/')) {
      parse_segments(rest.substr(1), false, url.m_path);
    } else {
      url.m_opaque_path = encoded(rest, EncodeSet::c0_control);
    }
    return url;
  }

 private:
  // Reads "userinfo@host:port" up to the path and leaves `rest` at the path.
  static bool authority(Url& url, std::string_view& rest, bool special) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end], special)) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);

    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      const std::size_t colon = userinfo.find(':');
      url.m_username = encoded(userinfo.substr(0, colon), EncodeSet::userinfo);
      if (colon != std::string_view::npos) {
        url.m_password = encoded(userinfo.substr(colon + 1), EncodeSet::userinfo);
      }
      authority = authority.substr(at + 1);
      if (authority.empty()) return false;
    }

    std::string_view host = authority;
    std::optional<std::string_view> port;
    bool inside_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') inside_brackets = true;
      if (authority[i] == ']') inside_brackets = false;
      if (authority[i] == ':' && !inside_brackets) {
        host = authority.substr(0, i);
        port = authority.substr(i + 1);
        break;
      }
    }
    if (port && host.empty()) return false;
    if (special && host.empty()) return false;
    auto parsed = parse_host(host, special);
    if (!parsed) return false;
    url.m_host = std::move(*parsed);

    if (port && !port->empty()) {
      std::uint32_t value = 0;
      for (char c : *port) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return false;
      }
      if (default_port(url.m_scheme) != value) url.m_port = static_cast<std::uint16_t>(value);
    }
    return true;
  }

  static bool file_authority_and_path(Url& url, std::string_view rest) {
    url.m_host = "";
    if (rest.size() >= 2 && is_slash(rest[0], true) && is_slash(rest[1], true)) {
      std::size_t end = 2;
      while (end < rest.size() && !is_slash(rest[end], true)) ++end;
      const std::string_view host = rest.substr(2, end - 2);
      if (is_drive_letter(host)) {
        rest.remove_prefix(2);  // "file://C:/x": the drive letter is the first segment
      } else {
        if (!host.empty()) {
          auto parsed = parse_host(host, true);
          if (!parsed) return false;
          if (*parsed != "localhost") url.m_host = std::move(*parsed);
        }
        rest.remove_prefix(end);
        if (!rest.empty()) rest.remove_prefix(1);
      }
    } else if (!rest.empty() && is_slash(rest[0], true)) {
      rest.remove_prefix(1);
    }
    parse_segments(rest, true, url.m_path, FilePath::yes);
    return true;
  }
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<Url> Url::parse(std::string_view text) {
  return UrlParser::run(text);
}

bool Url::special() const {
  return m_scheme == "file" || default_port(m_scheme).has_value();
}

std::string Url::path() const {
  if (m_opaque_path) return *m_opaque_path;
  std::string out;
  for (const std::string& segment : m_path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = m_scheme + ":";
  if (m_host) {
    out += "//";
    if (!m_username.empty() || !m_password.empty()) {
      out += m_username;
      if (!m_password.empty()) out += ":" + m_password;
      out.push_back('@');
    }
    out += *m_host;
    if (m_port) out += ":" + std::to_string(*m_port);
  } else if (!m_opaque_path && m_path.size() > 1 && m_path.front().empty()) {
    out += "/.";  // keeps "//" at the start of the path from reading as an authority
  }
  out += path();
  if (m_query) out += "?" + *m_query;
  if (m_fragment) out += "#" + *m_fragment;
  return out;
}

}  // namespace velqo::config
