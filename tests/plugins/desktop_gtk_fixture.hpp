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

namespace velqo::test {

// An X server of our own. It ends with its last client, so also when this process dies.
class XvfbDisplay {
 public:
  XvfbDisplay() {
    core::process::Options options;
    options.stdin_mode = core::process::Stdio::null;
    options.stdout_mode = core::process::Stdio::pipe;
    options.stderr_mode = core::process::Stdio::null;
    options.group = core::process::Group::own;
    auto child = core::process::spawn(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-terminate"},
        options);
    if (!child) throw std::runtime_error("cannot start Xvfb: " + child.error().text());
    m_child = std::move(*child);
    // Xvfb writes the number of its display once it accepts clients.
    std::string number;
    char c = 0;
    while (::read(m_child.stdout_pipe().get(), &c, 1) == 1 && c != '\n') number.push_back(c);
    if (number.empty()) throw std::runtime_error("Xvfb gave no display");
    m_name = ":" + number;
  }
  ~XvfbDisplay() {
    (void)m_child.kill(SIGTERM);
    (void)m_child.wait();
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  [[nodiscard]] const std::string& name() const { return m_name; }

 private:
  core::process::Child m_child;
  std::string m_name;
};

class TempHome {
 public:
  TempHome() {
    char folder[] = "/tmp/velqo-home-XXXXXX";
    if (::mkdtemp(folder) == nullptr) throw std::runtime_error("no temporary home");
    m_path = folder;
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Runs the main loop until the condition holds; false when it did not within twenty seconds.
template <class Condition>
bool pump_until(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class GtkDesktopFixture : public PluginFixture {
 protected:
  static void SetUpTestSuite() {
    if (s_display) return;
    // GTK keeps recent files and settings: in a home of the test's own, in memory.
    s_home = std::make_unique<TempHome>();
    ::setenv("HOME", s_home->path().c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      ::setenv(name, s_home->path().c_str(), 1);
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
  static inline std::unique_ptr<TempHome> s_home;
  // The GTK window of each label; none unless a test sets one.
  std::function<GtkWindow*(std::string_view)> windows;
  platform::gtk::GtkDesktop desktop{{
      .app_name = "Velqo",
      .window_of = [this](std::string_view label) { return windows ? windows(label) : nullptr; },
  }};
};

}  // namespace velqo::test
