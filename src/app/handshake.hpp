// The first load: the main window's page calls load_success, which tells every page that the
// program has finished its first initialisation, closes the splash window and shows the main
// window. A timer makes the same switch when the page never calls.
#pragma once

#include <atomic>
#include <chrono>

#include "app/dispatcher.hpp"

namespace velqo::core {
class Runtime;
}
namespace velqo::platform {
class Shell;
class Windows;
}  // namespace velqo::platform

namespace velqo::app {

struct FirstLoadFlags {
  std::atomic<bool> first_load_pending{true};
  std::atomic<bool> page_loaded{false};
};

// The process's flags.
[[nodiscard]] FirstLoadFlags& first_load_flags();

inline constexpr std::chrono::milliseconds kSplashTimeout{10'000};

// The command (the dispatcher has already made sure a window called it).
Answer load_success(Context& ctx);
// Its body, on the given flags.
[[nodiscard]] Answer load_success_on(platform::Shell& shell, FirstLoadFlags& flags);

// What the splash timer does when it fires: unless a page has loaded, close the splash window
// and show the main window (nothing when either is missing).
void splash_timeout(platform::Windows& shell, const FirstLoadFlags& flags);

// Arms the splash timer on the runtime; the wait holds no thread.
void start_splash_timer(core::Runtime& runtime, platform::Windows& shell, FirstLoadFlags& flags,
                        std::chrono::milliseconds delay = kSplashTimeout);

}  // namespace velqo::app
