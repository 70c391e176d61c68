// The plugin fixture with the headless desktop: dialogs stay open until the test answers them.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "platform/headless/desktop.hpp"
#include "plugin_fixture.hpp"

namespace velqo::test {

class DesktopFixture : public PluginFixture {
 protected:
  DesktopFixture() { services.desktop = &desktop; }

  // Sends the call; its body has run (and shown its dialog) when this returns.
  std::future<platform::CallAnswer> start(std::string key, std::string_view args_json,
                                          std::optional<std::string> window = "main") {
    return shell.call(std::move(key), args_json, std::move(window));
  }

  static bool still_open(std::future<platform::CallAnswer>& pending) {
    return pending.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
  }

  platform::HeadlessDesktop desktop;
};

}  // namespace velqo::test
