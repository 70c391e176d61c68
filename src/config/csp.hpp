// Content security policies as the program keeps and sends them: directives with their source
// lists, and the hash sources that travel with the embedded pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velqo::config {

struct CspDirective {
  std::string name{};
  std::vector<std::string> sources{};
  friend bool operator==(const CspDirective&, const CspDirective&) = default;
};

class ContentSecurityPolicy {
 public:
  ContentSecurityPolicy() = default;
  explicit ContentSecurityPolicy(std::vector<CspDirective> directives)
      : m_directives(std::move(directives)) {}

  [[nodiscard]] const std::vector<CspDirective>& directives() const { return m_directives; }
  [[nodiscard]] const CspDirective* find(std::string_view name) const;
  // Appends sources to a directive, creating it when the policy has none of that name.
  void add_sources(std::string_view name, const std::vector<std::string>& sources);
  // The header value: directives separated by "; ", sources by one space.
  [[nodiscard]] std::string render() const;

  friend bool operator==(const ContentSecurityPolicy&, const ContentSecurityPolicy&) = default;

 private:
  std::vector<CspDirective> m_directives;
};

enum class CspHashKind : std::uint8_t { script, style };

// One hash source: 'sha256-<Base64 of the digest>' (53 characters).
struct CspHashSource {
  CspHashKind kind = CspHashKind::script;
  std::string text{};
  friend bool operator==(const CspHashSource&, const CspHashSource&) = default;
};

}  // namespace velqo::config
