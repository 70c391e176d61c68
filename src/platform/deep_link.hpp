// Makes this program the handler of URL schemes ("velqo:" links) for the user: a desktop entry
// in $XDG_DATA_HOME/applications/ that lists the schemes as x-scheme-handler types and starts
// the program with the link, and the user's default for each scheme in
// $XDG_CONFIG_HOME/mimeapps.list.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "build_settings.hpp"
#include "core/error.hpp"

namespace velqo::platform {

struct DeepLinkOptions {
  std::string desktop_id;  // file name of the entry, e.g. "velqo-handler.desktop"
  std::string app_name;    // the entry's Name
  std::filesystem::path executable;
  std::string icon = std::string(build::icon_name);  // the entry's Icon (a theme icon name)
};

class DeepLink {
 public:
  explicit DeepLink(DeepLinkOptions options) : m_options(std::move(options)) {}

  // Adds the scheme to the entry (keeping the schemes registered before) and makes the entry
  // the user's default for it. A scheme must be a valid URL scheme: a letter, then letters,
  // digits, "+", "-" or ".".
  [[nodiscard]] std::expected<void, core::Error> register_scheme(std::string_view scheme);
  // True when the user's default for the scheme is this entry and the entry lists the scheme.
  [[nodiscard]] bool is_registered(std::string_view scheme) const;

  [[nodiscard]] std::filesystem::path entry_path() const;
  [[nodiscard]] static std::filesystem::path mimeapps_path();

 private:
  DeepLinkOptions m_options;
};

// A letter, then letters, digits, "+", "-" or ".".
[[nodiscard]] bool is_valid_scheme(std::string_view scheme);

}  // namespace velqo::platform
