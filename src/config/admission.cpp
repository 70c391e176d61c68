#include "config/admission.hpp"

#include <algorithm>
#include <optional>

#include "config/origins.hpp"

namespace velqo::config {
namespace {

// Web origins compare in their canonical form; the program's own schemes only as written.
std::string canonical(std::string_view origin) {
  if (auto web = web_origin(origin)) return *std::move(web);
  return std::string(origin);
}

}  // namespace

TrustedOrigins trusted_origins() {
  return TrustedOrigins{
      .local = std::string(local_asset_origin),
      .hosted = hosted_origin(),
      .development = development_origins(),
  };
}

AdmittedOrigins::AdmittedOrigins(const TrustedOrigins& trusted) : m_local(trusted.local) {
  m_web.reserve(1 + trusted.development.size());
  m_web.push_back(canonical(trusted.hosted));
  for (const std::string& dev : trusted.development) m_web.push_back(canonical(dev));
}

bool AdmittedOrigins::contains(std::string_view origin) const {
  if (origin.empty()) return false;
  if (origin == m_local) return true;
  const std::optional<std::string> web = web_origin(origin);
  // web_origin() accepts one trailing "/", an origin never carries one.
  if (!web || origin.ends_with('/')) return false;
  return std::ranges::find(m_web, *web) != m_web.end();
}

bool admits_own_command(std::string_view window_label, std::string_view origin, bool top_frame,
                        const AdmittedOrigins& admitted) {
  if (!top_frame) return false;
  if (window_label != "main" && window_label != "splashscreen") return false;
  return admitted.contains(origin);
}

bool admits_own_command(std::string_view window_label, std::string_view origin, bool top_frame) {
  return admits_own_command(window_label, origin, top_frame, AdmittedOrigins(trusted_origins()));
}

}  // namespace velqo::config
