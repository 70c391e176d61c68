#include "app/file_url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/percent.hpp"

namespace velqo::app {
namespace {

using core::percent_decode;

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_slash(char c) {
  return c == '/' || c == '\\';  // file URLs are special: a backslash counts as a slash
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == y; });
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

bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The host parser's answer to "is this the local host": the percent-decoded host mapped to
// ASCII by UTS #46 (with the options of the URL standard) equals "localhost". Hosts that fail
// to parse are not local either.
bool is_localhost(std::string_view buffer) {
  const std::string decoded = percent_decode(buffer);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status),
      &uidna_close);
  if (U_FAILURE(status)) return false;
  std::array<char, 64> out{};
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), decoded.data(), static_cast<int32_t>(decoded.size()),
                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // Length and hyphen rules are not checked by the URL standard.
  constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return false;
  return std::string_view(out.data(), static_cast<std::size_t>(length)) == "localhost";
}

// Leading and trailing C0 controls and spaces go, tabs and line breaks anywhere go.
std::string clean(std::string_view text) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// The path state of the URL parser from `at`, which ends the path at "?" or "#".
std::vector<std::string> parse_path(std::string_view input, std::size_t at) {
  std::vector<std::string> path;
  auto shorten = [&] {
    if (path.size() == 1 && is_normalized_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  };
  while (true) {
    std::size_t end = at;
    while (end < input.size() && !is_slash(input[end]) && input[end] != '?' && input[end] != '#')
      ++end;
    std::string buffer(input.substr(at, end - at));
    const bool slash = end < input.size() && is_slash(input[end]);
    if (is_double_dot(buffer)) {
      shorten();
      if (!slash) path.emplace_back();
    } else if (is_single_dot(buffer)) {
      if (!slash) path.emplace_back();
    } else {
      if (path.empty() && is_drive_letter(buffer)) buffer[1] = ':';
      path.push_back(std::move(buffer));
    }
    if (!slash) return path;
    at = end + 1;
  }
}

}  // namespace

std::optional<std::string> file_url_path(std::string_view text) {
  const std::string input = clean(text);
  // Scheme: a letter, then letters, digits, "+", "-", "."; then ":".
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < input.size() &&
         (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.'))
    ++colon;
  if (colon == input.size() || input[colon] != ':') return std::nullopt;
  if (!equals_ignoring_case(std::string_view(input).substr(0, colon), "file")) return std::nullopt;

  const std::string_view rest = std::string_view(input).substr(colon + 1);
  std::size_t path_at = 0;
  if (!rest.empty() && is_slash(rest[0])) {
    if (rest.size() > 1 && is_slash(rest[1])) {
      // The host runs to the next slash, "?" or "#".
      std::size_t end = 2;
      while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#')
        ++end;
      const std::string_view host = rest.substr(2, end - 2);
      if (is_drive_letter(host)) {
        // "file://C:/x": the drive letter is the first path segment.
        path_at = 2;
      } else {
        if (!host.empty() && !is_localhost(host)) return std::nullopt;
        // The path start state takes one slash.
        path_at = end < rest.size() && is_slash(rest[end]) ? end + 1 : end;
      }
    } else {
      path_at = 1;
    }
  }
  std::string path;
  for (const std::string& segment : parse_path(rest, path_at)) {
    path.push_back('/');
    path += percent_decode(segment);
  }
  return path;
}

}  // namespace velqo::app
