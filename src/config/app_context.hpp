// The application context: built once at start (on a thread of its own with a large stack, see
// app::run) and kept read-only by the window shell for the life of the process.
#pragma once

#include <span>
#include <string_view>

#include "config/app_config.hpp"
#include "config/embedded_assets.hpp"
#include "config/grants.hpp"
#include "config/package_info.hpp"
#include "config/window_icon.hpp"

namespace velqo::config {

struct AppContext {
  AppConfig config;
  EmbeddedAssetTable assets;
  // The icon of every window (the program declares no application or tray icon).
  WindowIcon window_icon;
  PackageInfo package;
  CapabilityTable capabilities;
  // The plugins' page scripts, in order (the core script is the shell's).
  std::span<const std::string_view> plugin_scripts;
};

// Names hosted_origin() throughout: the pages' constants, the policy and the plugin settings.
[[nodiscard]] AppContext build_app_context();

}  // namespace velqo::config
