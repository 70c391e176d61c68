// Starting the program when the user logs in: an XDG autostart entry in
// $XDG_CONFIG_HOME/autostart/ that runs the program with fixed launch arguments.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "core/error.hpp"

namespace velqo::platform {

struct AutostartOptions {
  std::string app_name;  // the entry's Name and file name (<app_name>.desktop)
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // passed to the program at log-in, in this order
  std::string icon = std::string(build::icon_name);  // the entry's Icon (a theme icon name)
};

class Autostart {
 public:
  explicit Autostart(AutostartOptions options) : m_options(std::move(options)) {}

  [[nodiscard]] std::expected<void, core::Error> enable();
  // Removes the entry; not an error when there is none.
  [[nodiscard]] std::expected<void, core::Error> disable();
  // True when the entry exists and is not switched off (Hidden=true or
  // X-GNOME-Autostart-enabled=false, which desktop settings tools write).
  [[nodiscard]] bool is_enabled() const;

  [[nodiscard]] std::filesystem::path entry_path() const;

 private:
  AutostartOptions m_options;
};

}  // namespace velqo::platform
