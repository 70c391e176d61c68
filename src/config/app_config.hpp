// The configuration record compiled into the program. Nothing writes to it once
// build_app_context() has returned.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/plugin_settings.hpp"
#include "config/security_policy.hpp"
#include "platform/window_settings.hpp"

namespace velqo::config {

struct AppSection {
  std::vector<platform::WindowSettings> windows{};  // "main", then "splashscreen"
  SecurityPolicy security{};
  std::optional<std::filesystem::path> tray_icon{};  // none: the program has no tray icon
  bool macos_private_api = false;
  // The shell's global script object (and after it the plugin scripts) in every page.
  bool global_script_interface = true;
  std::optional<std::string> gtk_application_id{};
};

// Development-time settings; the shipped program reads neither.
struct BuildSection {
  std::string dev_url{};
  std::filesystem::path frontend_dist{};
};

struct BundleSection {
  std::vector<std::filesystem::path> icons{};
};

struct AppConfig {
  std::optional<std::string> schema{};
  std::optional<std::string> product_name{};
  std::optional<std::string> main_binary_name{};  // absent: the name the executable was built with
  std::optional<std::string> version{};
  std::string identifier{};
  AppSection app{};
  BuildSection build{};
  BundleSection bundle{};
  PluginSettings plugins{};
};

// The record for a hosted application at `hosted` (an http(s) origin).
[[nodiscard]] AppConfig app_config(std::string_view hosted);

}  // namespace velqo::config
