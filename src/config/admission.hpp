// Which pages may call the program's own commands (those without the "plugin:" prefix): only
// the top frame of the windows "main" and "splashscreen", and only while it shows the embedded
// pages, the hosted application or, in a development build, a development server. Everyone
// else is refused with "Command <name> not allowed by ACL".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velqo::config {

struct TrustedOrigins {
  std::string local{};                     // the local asset origin
  std::string hosted{};                    // the hosted application
  std::vector<std::string> development{};  // empty in a release build
};

// The origins of this build (reads the hosted origin's development override).
[[nodiscard]] TrustedOrigins trusted_origins();

// The trusted origins made ready for the check once: the web ones in their canonical form.
class AdmittedOrigins {
 public:
  explicit AdmittedOrigins(const TrustedOrigins& trusted);

  // Whether the calling page's origin is one of them.
  [[nodiscard]] bool contains(std::string_view origin) const;

 private:
  std::string m_local;
  std::vector<std::string> m_web;  // the hosted origin, then the development ones
};

// `origin` is the calling page's origin ("scheme://host[:port]"); a full URL is not an origin
// and is refused.
[[nodiscard]] bool admits_own_command(std::string_view window_label, std::string_view origin,
                                      bool top_frame, const AdmittedOrigins& admitted);
// Against this build's origins as they are now (reads the development override each time).
[[nodiscard]] bool admits_own_command(std::string_view window_label, std::string_view origin,
                                      bool top_frame);

}  // namespace velqo::config
