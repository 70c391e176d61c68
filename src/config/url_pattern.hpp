// URL patterns in the WHATWG URL Pattern syntax, as far as the grants and the command scopes use
// it: a scheme, then "//" with a host and an optional port, then a path, a query and a fragment,
// each component literal text in which "*" matches any run of characters (a "/" or a "."
// included). A component that the pattern leaves out matches anything, except the port, which
// is the scheme's default port whenever the pattern names a host: "https://*.example.com"
// matches every path of every subdomain on port 443 only, "http://127.0.0.1:*/*" every port.
// Named groups, regular expressions, "{}" groups and the "?" and "+" modifiers are not accepted.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "config/url.hpp"

namespace velqo::config {

class UrlPattern {
 public:
  [[nodiscard]] static std::expected<UrlPattern, std::string> parse(std::string_view text);

  [[nodiscard]] bool matches(const Url& url) const;
  // False when `url` is not a URL.
  [[nodiscard]] bool matches(std::string_view url) const;

  [[nodiscard]] const std::string& text() const { return m_text; }

 private:
  UrlPattern() = default;

  // Each component in its canonical form, "*" the wildcard.
  std::string m_text;
  std::string m_protocol;
  std::string m_username = "*";
  std::string m_password = "*";
  std::string m_hostname = "*";
  std::string m_port = "*";
  std::string m_pathname = "*";
  std::string m_search = "*";
  std::string m_hash = "*";
};

}  // namespace velqo::config
