#include "app/handshake.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_fixture.hpp"

namespace velqo::app {
namespace {

using namespace std::chrono_literals;
using platform::EmittedEvent;

class Handshake : public test::AppFixture {
 protected:
  Answer first_load() { return load_success_on(shell, flags); }

  [[nodiscard]] bool splash_open() const { return shell.window("splashscreen").has_value(); }
  [[nodiscard]] bool main_visible() const {
    auto main = shell.window("main");
    return main && main->visible;
  }
  [[nodiscard]] std::size_t first_init_events() const {
    std::size_t n = 0;
    for (const EmittedEvent& e : shell.events())
      if (e.name == "app-first-init") ++n;
    return n;
  }

  FirstLoadFlags flags;
};

TEST_F(Handshake, FirstCallSwitchesToTheMainWindowOnce) {
  std::string out = test::captured_stdout([&] {
    EXPECT_EQ(first_load(), Answer("null"));
    EXPECT_EQ(first_load(), Answer("null"));
    EXPECT_EQ(first_load(), Answer("null"));
  });
  EXPECT_EQ(out, "load_successload_successload_success");
  EXPECT_EQ(shell.events(), (std::vector<EmittedEvent>{{"app-first-init", "true", std::nullopt}}));
  EXPECT_FALSE(splash_open());
  EXPECT_TRUE(main_visible());
  EXPECT_FALSE(flags.first_load_pending);
  EXPECT_TRUE(flags.page_loaded);

  // The timer that fires later finds the page loaded and leaves everything alone.
  shell.clear_records();
  shell.add_window("splashscreen");
  splash_timeout(shell, flags);
  EXPECT_TRUE(splash_open());
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(Handshake, FailedEmitRejectsAndIsNotRepeated) {
  shell.fail_next("emit", "event loop gone");
  (void)test::captured_stdout([&] {
    EXPECT_EQ(first_load(), Answer(std::unexpected("发送首次初始化事件失败: event loop gone")));
    EXPECT_EQ(first_load(), Answer("null"));
  });
  EXPECT_TRUE(shell.events().empty());
  EXPECT_TRUE(splash_open());
  EXPECT_FALSE(main_visible());
  // The timer then sees the page loaded and does nothing either.
  splash_timeout(shell, flags);
  EXPECT_TRUE(splash_open());
}

TEST_F(Handshake, MissingWindows) {
  // No splash window (the timer got there first): the main window is shown.
  (void)shell.close("splashscreen");
  (void)test::captured_stdout([&] { EXPECT_EQ(first_load(), Answer("null")); });
  EXPECT_EQ(first_init_events(), 1u);
  EXPECT_TRUE(main_visible());

  // No main window: the splash window stays.
  FirstLoadFlags fresh;
  platform::HeadlessShell other;
  other.add_window("splashscreen", {.visible = true});
  (void)test::captured_stdout([&] { EXPECT_EQ(load_success_on(other, fresh), Answer("null")); });
  EXPECT_EQ(other.events().size(), 1u);
  EXPECT_TRUE(other.window("splashscreen").has_value());
  for (const auto& call : other.calls()) EXPECT_NE(call.operation, "close");
}

TEST_F(Handshake, CommandNeedsAWindowAndLeavesTheFlagsAlone) {
  const bool pending = first_load_flags().first_load_pending;
  const bool loaded = first_load_flags().page_loaded;
  std::string out = test::captured_stdout([&] {
    EXPECT_EQ(call("load_success", "{}", std::nullopt),
              rejected("command load_success can only be called from a window"));
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(first_load_flags().first_load_pending, pending);
  EXPECT_EQ(first_load_flags().page_loaded, loaded);
}

TEST_F(Handshake, TimerSwitchesWhenThePageNeverLoads) {
  EXPECT_EQ(kSplashTimeout, 10s);
  start_splash_timer(runtime, shell, flags, 50ms);
  EXPECT_TRUE(splash_open());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (splash_open() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(splash_open());
  EXPECT_TRUE(main_visible());
  EXPECT_EQ(first_init_events(), 0u);

  // A first load after the timer still tells the pages and shows the main window.
  (void)test::captured_stdout([&] { EXPECT_EQ(first_load(), Answer("null")); });
  EXPECT_EQ(first_init_events(), 1u);
  EXPECT_TRUE(main_visible());
}

TEST_F(Handshake, TimerDoesNothingWithoutBothWindows) {
  (void)shell.close("main");
  shell.clear_records();
  splash_timeout(shell, flags);
  EXPECT_TRUE(splash_open());
  for (const auto& call : shell.calls()) EXPECT_EQ(call.operation, "has_window");
}

}  // namespace
}  // namespace velqo::app
