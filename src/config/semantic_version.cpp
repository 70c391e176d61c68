#include "config/semantic_version.hpp"

#include <charconv>

namespace velqo::config {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::expected<std::uint64_t, std::string> number(std::string_view text, std::string_view what) {
  if (text.empty()) return std::unexpected("the " + std::string(what) + " number is missing");
  for (char c : text) {
    if (!is_digit(c))
      return std::unexpected("the " + std::string(what) +
                             " number holds a character other than 0-9");
  }
  if (text.size() > 1 && text.front() == '0')
    return std::unexpected("the " + std::string(what) + " number has a leading zero");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::unexpected("the " + std::string(what) + " number is too large");
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones of a pre-release part
// have no leading zero.
std::expected<void, std::string> identifiers(std::string_view text, std::string_view what,
                                             bool numeric_without_leading_zero) {
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view identifier = text.substr(0, dot);
    if (identifier.empty())
      return std::unexpected("the " + std::string(what) + " has an empty identifier");
    bool numeric = true;
    for (char c : identifier) {
      if (!is_identifier_char(c))
        return std::unexpected("the " + std::string(what) +
                               " holds a character other than 0-9, A-Z, a-z and -");
      numeric = numeric && is_digit(c);
    }
    if (numeric_without_leading_zero && numeric && identifier.size() > 1 &&
        identifier.front() == '0')
      return std::unexpected("the " + std::string(what) +
                             " has a numeric identifier with a leading zero");
    if (dot == std::string_view::npos) return {};
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  auto fail = [text](const std::string& reason) {
    return std::unexpected("invalid semantic version \"" + std::string(text) + "\": " + reason);
  };
  SemanticVersion version;
  std::string_view rest = text;

  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    if (auto ok = identifiers(build, "build metadata", false); !ok) return fail(ok.error());
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (const std::size_t minus = rest.find('-'); minus != std::string_view::npos) {
    const std::string_view pre = rest.substr(minus + 1);
    if (auto ok = identifiers(pre, "pre-release part", true); !ok) return fail(ok.error());
    version.pre_release = std::string(pre);
    rest = rest.substr(0, minus);
  }

  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  constexpr std::string_view names[] = {"major", "minor", "patch"};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if (i < 2 && dot == std::string_view::npos) return fail("it needs three numbers");
    if (i == 2 && dot != std::string_view::npos) return fail("it has more than three numbers");
    auto value = number(rest.substr(0, dot), names[i]);
    if (!value) return fail(value.error());
    *parts[i] = *value;
    if (dot != std::string_view::npos) rest.remove_prefix(dot + 1);
  }
  return version;
}

std::string to_string(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace velqo::config
