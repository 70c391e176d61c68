// The start-up routine that runs once the windows exist and before the event loop: the
// command-line files, the "window-ready" handlers, the deep-link schemes, the main window's
// place on its monitor, the store and the splash timer.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "gateway/server/app_handle.hpp"

#include <nlohmann/json.hpp>

#include "app/cli.hpp"
#include "app/handshake.hpp"
#include "app/state.hpp"

namespace velqo::platform {
class DeepLink;
}

namespace velqo::app {

struct SetupConfig {
  std::optional<std::string> product_name;
  std::vector<std::string> args;              // the process's own command line
  const nlohmann::json* deep_link = nullptr;  // the deep-link plugin's settings, if any
  const nlohmann::json* cli = nullptr;        // the command-line plugin's settings, if any
  std::chrono::milliseconds splash_delay = kSplashTimeout;
  // The loopback gateway's settings; nothing: no gateway is started (tests of the other steps).
  std::optional<gateway::server::GatewaySettings> gateway;
};

// The schemes of the deep-link settings' desktop section, in order.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> deep_link_schemes(
    const nlohmann::json& settings);

// Sizes and places the main window on its monitor and switches the decorations of both windows
// off; without a monitor only the decorations change. Failures of the window operations are
// ignored.
void place_main_window(platform::Windows& shell);

// The whole routine. An error (the command-line plugin or a deep-link scheme could not be
// added, a window is missing) must end the start. The command-line plugin is handed back for
// the program to keep.
[[nodiscard]] std::expected<CliPlugin, std::string> setup(App& app, const SetupConfig& config,
                                                          platform::DeepLink& deep_link,
                                                          FirstLoadFlags& flags);

}  // namespace velqo::app
