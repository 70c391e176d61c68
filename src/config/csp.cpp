#include "config/csp.hpp"

#include <algorithm>

namespace velqo::config {

const CspDirective* ContentSecurityPolicy::find(std::string_view name) const {
  auto it = std::ranges::find(m_directives, name, &CspDirective::name);
  return it == m_directives.end() ? nullptr : &*it;
}

void ContentSecurityPolicy::add_sources(std::string_view name,
                                        const std::vector<std::string>& sources) {
  auto it = std::ranges::find(m_directives, name, &CspDirective::name);
  if (it == m_directives.end()) {
    m_directives.push_back(CspDirective{std::string(name), {}});
    it = std::prev(m_directives.end());
  }
  it->sources.insert(it->sources.end(), sources.begin(), sources.end());
}

std::string ContentSecurityPolicy::render() const {
  std::string out;
  for (const CspDirective& directive : m_directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const std::string& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

}  // namespace velqo::config
