#include "config/url_pattern.hpp"

#include "config/path_pattern.hpp"

#include <optional>
#include <utility>

namespace velqo::config {
namespace {

constexpr bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "*" any run of characters, everything else literally.
bool star_match(std::string_view pattern, std::string_view text) {
  return glob_match(pattern, text, Wildcards::star);
}

// Characters that the full syntax gives a meaning of their own (groups, modifiers, escapes) or
// that the URL parser would rewrite, so that a literal holding one could never match as written.
bool unsupported_literal(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return true;
  switch (c) {
    case ':':
    case '(':
    case ')':
    case '{':
    case '}':
    case '?':
    case '+':
    case '\\':
    case '"':
    case '#':
    case '<':
    case '>':
    case '`':
      return true;
    default:
      return false;
  }
}

std::optional<std::string> check_literals(std::string_view component, std::string_view name) {
  for (char c : component) {
    if (unsupported_literal(c)) {
      return "the " + std::string(name) + " holds `" + std::string(1, c) +
             "`, which this matcher does not support";
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_path(std::string_view path) {
  if (auto error = check_literals(path, "path")) return error;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return "the path holds a dot segment";
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected("invalid URL pattern `" + std::string(text) + "`: " + std::string(why));
  };
  UrlPattern pattern;
  pattern.m_text = std::string(text);

  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return fail("no scheme");
  const std::string_view scheme = text.substr(0, colon);
  if (scheme != "*") {
    if (scheme.empty() || !is_alpha(scheme[0])) return fail("not a scheme");
    for (char c : scheme) {
      if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
        return fail("not a scheme");
      }
    }
  }
  for (char c : scheme) pattern.m_protocol.push_back(lower(c));
  const bool special = pattern.m_protocol == "file" || default_port(pattern.m_protocol);
  std::string_view rest = text.substr(colon + 1);

  std::optional<std::string_view> hash;
  if (const std::size_t at = rest.find('#'); at != std::string_view::npos) {
    hash = rest.substr(at + 1);
    rest = rest.substr(0, at);
  }
  std::optional<std::string_view> search;
  if (const std::size_t at = rest.find('?'); at != std::string_view::npos) {
    if (at > 0 && rest[at - 1] == '*') return fail("modifiers are not supported");
    search = rest.substr(at + 1);
    rest = rest.substr(0, at);
  }

  bool has_host = false;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (authority.find('@') != std::string_view::npos) return fail("user names are not supported");

    std::string_view host = authority;
    std::optional<std::string_view> port;
    const std::size_t bracket = authority.rfind(']');
    const std::size_t port_colon =
        authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
    if (port_colon != std::string_view::npos) {
      host = authority.substr(0, port_colon);
      port = authority.substr(port_colon + 1);
    }
    if (host.empty()) return fail("no host");
    const bool bracketed = host.starts_with('[') && host.ends_with(']');
    for (char c : bracketed ? host.substr(1, host.size() - 2) : host) {
      const bool allowed =
          bracketed ? (is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.')
                    : (is_alpha(c) || is_digit(c) || c == '.' || c == '-' || c == '*');
      if (!allowed) return fail("the host holds a character this matcher does not support");
    }
    if (host.find('*') == std::string_view::npos) {
      // A literal host in the form the URL parser gives it ("127.1" reads as "127.0.0.1").
      const auto parsed = Url::parse(pattern.m_protocol + "://" + std::string(host) + "/");
      if (!parsed || !parsed->host() || parsed->host()->empty()) return fail("not a host");
      pattern.m_hostname = *parsed->host();
    } else {
      pattern.m_hostname.clear();
      for (char c : host) pattern.m_hostname.push_back(special ? lower(c) : c);
    }
    has_host = true;

    pattern.m_port.clear();
    if (port && *port == "*") {
      pattern.m_port = "*";
    } else if (port && !port->empty()) {
      unsigned value = 0;
      for (char c : *port) {
        if (!is_digit(c)) return fail("not a port");
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return fail("not a port");
      }
      if (default_port(pattern.m_protocol) != value) pattern.m_port = std::to_string(value);
    }
  } else if (special) {
    return fail("a host must follow \"//\"");
  } else {
    // "mailto:*": no authority, so neither host nor port.
    pattern.m_hostname.clear();
    pattern.m_port.clear();
  }

  if (!rest.empty()) {
    if (auto error = check_path(rest)) return fail(*error);
    if (has_host && !rest.starts_with('/')) return fail("the path must start with \"/\"");
    pattern.m_pathname = std::string(rest);
  } else if (search || hash) {
    pattern.m_pathname = special ? "/" : "";
  }
  if (search) {
    if (auto error = check_literals(*search, "query")) return fail(*error);
    pattern.m_search = std::string(*search);
  } else if (hash) {
    pattern.m_search.clear();
  }
  if (hash) {
    if (auto error = check_literals(*hash, "fragment")) return fail(*error);
    pattern.m_hash = std::string(*hash);
  }
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  const std::string port = url.port() ? std::to_string(*url.port()) : std::string();
  return star_match(m_protocol, url.scheme()) && star_match(m_username, url.username()) &&
         star_match(m_password, url.password()) &&
         star_match(m_hostname, url.host().value_or("")) && star_match(m_port, port) &&
         star_match(m_pathname, url.path()) && star_match(m_search, url.query().value_or("")) &&
         star_match(m_hash, url.fragment().value_or(""));
}

bool UrlPattern::matches(std::string_view url) const {
  const std::optional<Url> parsed = Url::parse(url);
  return parsed && matches(*parsed);
}

}  // namespace velqo::config
