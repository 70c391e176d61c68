// Event names, listeners and page events, through the headless shell.
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/headless/headless_shell.hpp"
#include "platform/shell.hpp"

namespace velqo::platform {
namespace {

struct NameCase {
  const char* name;
  bool legal;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }
};

class EventNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(EventNameTest, OnlyLegalNamesAreEmitted) {
  const NameCase& c = GetParam();
  HeadlessShell shell;
  int delivered = 0;
  shell.listen(c.name, [&](const std::string&) { ++delivered; });

  auto emitted = shell.emit(c.name, "true");

  EXPECT_EQ(is_legal_event_name(c.name), c.legal);
  if (c.legal) {
    ASSERT_TRUE(emitted.has_value()) << emitted.error();
    EXPECT_EQ(delivered, 1);
    ASSERT_EQ(shell.events().size(), 1u);
  } else {
    ASSERT_FALSE(emitted.has_value());
    EXPECT_EQ(emitted.error(), "illegal event name `" + std::string(c.name) +
                                   "`: only letters, digits, `-`, `/`, `:` and `_` are allowed");
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(shell.events().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, EventNameTest,
    testing::Values(NameCase{"window-ready", true}, NameCase{"installation-progress-7", true},
                    NameCase{"a/b:c_d-9", true}, NameCase{"Z", true},
                    NameCase{"进度-事件", true},         // letters of another script
                    NameCase{"\xd9\xa1\xd9\xa2", true},  // Arabic-Indic digits
                    NameCase{"", false}, NameCase{"window ready", false},
                    NameCase{"server.1", false}, NameCase{"a\tb", false}, NameCase{"a!", false},
                    NameCase{"a\\b", false},
                    NameCase{"\xf0\x9f\x98\x80", false},  // an emoji is no letter
                    NameCase{"a\xff", false}));           // not UTF-8

TEST(ShellEvents, EmitReachesOnlyListenersOfThatNameInOrder) {
  HeadlessShell shell;
  std::vector<std::string> seen;
  shell.listen("first", [&](const std::string& p) { seen.push_back("a:" + p); });
  shell.listen("other", [&](const std::string& p) { seen.push_back("other:" + p); });
  shell.listen("first", [&](const std::string& p) { seen.push_back("b:" + p); });

  ASSERT_TRUE(shell.emit("first", R"({"n":1})"));

  EXPECT_EQ(seen, (std::vector<std::string>{R"(a:{"n":1})", R"(b:{"n":1})"}));
  EXPECT_EQ(shell.events(), (std::vector<EmittedEvent>{{"first", R"({"n":1})", std::nullopt}}));
}

TEST(ShellEvents, PageEventsReachListenersThatCallBackIntoTheShell) {
  HeadlessShell shell;
  shell.add_window("main");
  // Listeners like the window-ready handlers evaluate scripts from inside the delivery.
  shell.listen("window-ready", [&](const std::string&) {
    ASSERT_TRUE(shell.eval("main", "window.READY = true;"));
  });

  ASSERT_TRUE(shell.page_emit("main", "window-ready", "null"));
  ASSERT_TRUE(shell.page_emit("main", "window-ready", "null"));

  EXPECT_EQ(shell.scripts(), (std::vector<EvaluatedScript>{{"main", "window.READY = true;"},
                                                           {"main", "window.READY = true;"}}));
  ASSERT_EQ(shell.events().size(), 2u);
  EXPECT_EQ(shell.events()[0].source, "main");
  EXPECT_FALSE(shell.page_emit("main", "window ready", "null"));
  EXPECT_EQ(shell.page_emit("gone", "window-ready", "null").error(), "window not found: gone");
  EXPECT_EQ(shell.scripts().size(), 2u);
}

TEST(ShellEvents, EventsToOneWindowReachPagesButNotTheProgramsListeners) {
  HeadlessShell shell;
  shell.add_window("main");
  int heard = 0;
  shell.listen("window-ready", [&](const std::string&) { ++heard; });

  ASSERT_TRUE(shell.emit_to("main", "window-ready", "1"));
  EXPECT_EQ(heard, 0);
  EXPECT_EQ(shell.events(), (std::vector<EmittedEvent>{{"window-ready", "1", std::nullopt}}));
  EXPECT_EQ(shell.emit_to("gone", "window-ready", "1").error(), "window not found: gone");
  EXPECT_FALSE(shell.emit_to("main", "window ready", "1"));
  EXPECT_EQ(shell.events().size(), 1u);

  // To all targets, and from a page: the listeners hear it.
  ASSERT_TRUE(shell.emit("window-ready", "2"));
  ASSERT_TRUE(shell.page_emit("main", "window-ready", "3"));
  EXPECT_EQ(heard, 2);
}

TEST(ShellEvents, ConcurrentEmitsAreAllDelivered) {
  HeadlessShell shell;
  std::atomic<int> delivered = 0;
  shell.listen("tick", [&](const std::string&) { ++delivered; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) ASSERT_TRUE(shell.emit("tick", "1"));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(delivered.load(), 1600);
  EXPECT_EQ(shell.events().size(), 1600u);
}

}  // namespace
}  // namespace velqo::platform
