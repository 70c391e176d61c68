#include "config/origins.hpp"

#include <cstdlib>

#include "build_settings.hpp"
#include "core/log.hpp"

namespace velqo::config {
namespace {

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
constexpr bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
constexpr bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!is_hex(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  if (!is_alnum(host.front()) || !is_alnum(host.back())) return false;
  for (char c : host) {
    if (!is_alnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

bool development_build() {
  return build::development;
}

std::optional<std::string> web_origin(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, separator)) scheme += ascii_lower(c);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(scheme.size() + 3);
  if (rest.ends_with('/')) rest.remove_suffix(1);

  std::string_view host = rest;
  std::string_view port;
  const std::size_t bracket = rest.rfind(']');
  const std::size_t colon = rest.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    if ((scheme == "https" && value == 443) || (scheme == "http" && value == 80)) port = {};
  }
  if (!valid_host(host)) return std::nullopt;

  std::string origin = scheme + "://";
  for (char c : host) origin += ascii_lower(c);
  if (!port.empty()) {
    origin += ':';
    origin += port;
  }
  return origin;
}

std::string hosted_origin() {
  if (development_build()) {
    if (const char* value = std::getenv(dev_hosted_origin_variable.data());
        value != nullptr && *value != '\0') {
      if (auto origin = web_origin(value)) return *std::move(origin);
      core::log::logger("app").error("{} is not an http(s) origin, ignored: {}",
                                     dev_hosted_origin_variable, value);
    }
  }
  return std::string(build::hosted_origin);
}

std::vector<std::string> development_origins() {
  if (!development_build()) return {};
  return {build::development_origins.begin(), build::development_origins.end()};
}

std::string origin_host(std::string_view origin) {
  std::size_t start = origin.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::string_view rest = origin.substr(start);
  if (rest.starts_with('[')) return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace velqo::config
