// The plugin fixture with the GTK desktop on a private X server (Xvfb). The test's thread is
// GTK's main thread: calls run their bodies there, and the test runs the main loop while it
// waits for an answer.
#pragma once

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/process.hpp"
#include "platform/gtk/desktop.hpp"
#include "plugin_fixture.hpp"
#include "support/main_loop.hpp"
#include "support/peer.hpp"

namespace velqo::test {

// An X server of our own. It ends with its last client, so also when this process dies.
class XvfbDisplay {
 public:
  [[nodiscard]] const std::string& name() const { return m_name; }

 private:
  // Xvfb writes the number of its display once it accepts clients.
  Peer m_server{
      {"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-terminate"},
      {.stderr_mode = core::process::Stdio::null}};
  std::string m_name = ":" + std::to_string(m_server.number());
};

class GtkDesktopFixture : public PluginFixture {
 protected:
  static void SetUpTestSuite() {
    if (s_display) return;
    // GTK keeps recent files in the test's own home (the launcher's) and settings in memory.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    s_display = std::make_unique<XvfbDisplay>();
    ::setenv("DISPLAY", s_display->name().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_USE_PORTAL", "0", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  GtkDesktopFixture() { services.desktop = &desktop; }

  // Runs the call, and the main loop until it is answered.
  platform::CallAnswer run(std::string key, std::string_view args,
                           std::optional<std::string> window = "main") {
    auto pending = shell.call(std::move(key), args, std::move(window));
    EXPECT_TRUE(pump_until(
        [&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return pending.get();
  }

  // Kept until the process ends: GTK keeps its connection, and ends the process when the
  // server goes away under it.
  static inline std::unique_ptr<XvfbDisplay> s_display;
  // The GTK window of each label; none unless a test sets one.
  std::function<GtkWindow*(std::string_view)> windows;
  platform::gtk::GtkDesktop desktop{{
      .app_name = "Velqo",
      .window_of = [this](std::string_view label) { return windows ? windows(label) : nullptr; },
  }};
};

}  // namespace velqo::test
