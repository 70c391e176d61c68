// A URL read by the WHATWG URL rules, without a base URL: the reading that web views and the
// network layer give it. The grant check and the command scopes compare these components, so a
// URL that is spelled oddly ("HTTP://127.0.0.1:80/a/../b", "http:\\host", "http://0x7f.1/") is
// judged as what it will really reach. Non-ASCII host names are mapped to ASCII (UTS #46).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velqo::config {

class Url {
 public:
  // Nothing when the text is not a valid absolute URL.
  [[nodiscard]] static std::optional<Url> parse(std::string_view text);

  // Lower case, without the ":".
  [[nodiscard]] const std::string& scheme() const { return m_scheme; }
  // http, https, ws, wss, ftp and file.
  [[nodiscard]] bool special() const;
  // Percent-encoded; empty when absent.
  [[nodiscard]] const std::string& username() const { return m_username; }
  [[nodiscard]] const std::string& password() const { return m_password; }
  // The serialised host: "example.com", "127.0.0.1", "[::1]". Absent for URLs such as
  // "mailto:a@b.example"; empty for "file:///x".
  [[nodiscard]] const std::optional<std::string>& host() const { return m_host; }
  // Absent when not given or when it is the scheme's default.
  [[nodiscard]] std::optional<std::uint16_t> port() const { return m_port; }
  // The serialised path: "/a/b" (always starting with "/" for the special schemes), or the
  // opaque path of URLs such as "mailto:a@b.example".
  [[nodiscard]] std::string path() const;
  // Without the "?" and the "#".
  [[nodiscard]] const std::optional<std::string>& query() const { return m_query; }
  [[nodiscard]] const std::optional<std::string>& fragment() const { return m_fragment; }

  // The whole URL in its serialised form.
  [[nodiscard]] std::string href() const;

 private:
  Url() = default;

  std::string m_scheme;
  std::string m_username;
  std::string m_password;
  std::optional<std::string> m_host;
  std::optional<std::uint16_t> m_port;
  std::vector<std::string> m_path;  // segments, unless the path is opaque
  std::optional<std::string> m_opaque_path;
  std::optional<std::string> m_query;
  std::optional<std::string> m_fragment;

  friend class UrlParser;
};

// The default port of a special scheme, if it has one.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace velqo::config
