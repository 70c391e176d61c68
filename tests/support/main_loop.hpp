// Waiting on GLib's default main context, for tests whose thread is the main loop's (GTK, a
// private session bus). Header only: only the programs that link GLib include it.
#pragma once

#include <glib.h>

#include <chrono>
#include <thread>

namespace velqo::test {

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

}  // namespace velqo::test
