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

bool admits_own_command(std::string_view window_label, std::string_view origin, bool top_frame,
                        const TrustedOrigins& trusted) {
  if (!top_frame) return false;
  if (window_label != "main" && window_label != "splashscreen") return false;
  if (origin.empty()) return false;
  if (origin == trusted.local) return true;
  const std::optional<std::string> web = web_origin(origin);
  // web_origin() accepts one trailing "/", an origin never carries one.
  if (!web || origin.ends_with('/')) return false;
  if (*web == canonical(trusted.hosted)) return true;
  return std::ranges::any_of(trusted.development,
                             [&](const std::string& dev) { return *web == canonical(dev); });
}

bool admits_own_command(std::string_view window_label, std::string_view origin, bool top_frame) {
  return admits_own_command(window_label, origin, top_frame, trusted_origins());
}

}  // namespace velqo::config
