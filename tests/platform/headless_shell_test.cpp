// The headless shell's windows, failure injection, calls and folder picker.
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/headless/headless_shell.hpp"

namespace velqo::platform {
namespace {

using namespace std::chrono_literals;

TEST(HeadlessInvoke, UnknownCommandsAreRejectedWithTheNameAsSent) {
  HeadlessShell shell;
  // No handler at all.
  EXPECT_EQ(shell.call("db_query", "{}").get(),
            (CallAnswer{Outcome::reject, R"("Command db_query not found")"}));

  std::vector<std::string> offered;
  shell.set_invoke_handler([&](Invocation&& call) {
    offered.push_back(call.command);
    return false;
  });
  EXPECT_EQ(shell.call("DB_QUERY ", "{}").get(),
            (CallAnswer{Outcome::reject, R"("Command DB_QUERY  not found")"}));
  EXPECT_EQ(shell.call("say \"hi\"", std::vector<std::uint8_t>{1, 2}, std::nullopt).get(),
            (CallAnswer{Outcome::reject, R"("Command say \"hi\" not found")"}));
  EXPECT_EQ(offered, (std::vector<std::string>{"DB_QUERY ", "say \"hi\""}));
}

TEST(HeadlessInvoke, TakenCallsAreAnsweredByTheHandlerOnly) {
  HeadlessShell shell;
  std::vector<std::thread> workers;
  shell.set_invoke_handler([&](Invocation&& call) {
    if (call.command == "later") {
      // A task command: answered from another thread after the handler returned.
      workers.emplace_back([call = std::move(call)]() mutable {
        std::this_thread::sleep_for(10ms);
        call.resolver.resolve(R"({"window":")" + call.window.value_or("none") + R"("})");
      });
      return true;
    }
    if (call.command == "dropped") return true;  // released without an answer
    return false;
  });

  auto later = shell.call("later", R"({"a":1})", "splashscreen");
  auto dropped = shell.call("dropped", "null");
  EXPECT_EQ(later.get(), (CallAnswer{Outcome::resolve, R"({"window":"splashscreen"})"}));
  EXPECT_THROW(dropped.get(), std::future_error);
  for (auto& w : workers) w.join();

  EXPECT_THROW((void)shell.call("later", "{oops"), std::invalid_argument);
}

TEST(HeadlessFailures, InjectedFailuresComeOnceOrAlwaysAndChangeNothing) {
  HeadlessShell shell;
  shell.add_window("main", {.title = "Velqo"});
  shell.fail_next("set_title", "title refused");
  shell.fail_next("set_title", "refused again");

  EXPECT_EQ(shell.set_title("main", "one").error(), "title refused");
  EXPECT_EQ(shell.set_title("main", "two").error(), "refused again");
  EXPECT_EQ(shell.window("main")->title, "Velqo");
  ASSERT_TRUE(shell.set_title("main", "three"));
  EXPECT_EQ(shell.window("main")->title, "three");

  shell.fail_always("available_monitors", "no display");
  EXPECT_EQ(shell.available_monitors("main").error(), "no display");
  EXPECT_EQ(shell.available_monitors("main").error(), "no display");
  shell.clear_failures();
  EXPECT_TRUE(shell.available_monitors("main"));

  // A missing window is reported before any injected failure, which stays queued.
  shell.fail_next("eval", "eval refused");
  EXPECT_EQ(shell.eval("nowhere", "1").error(), "window not found: nowhere");
  EXPECT_EQ(shell.eval("main", "1").error(), "eval refused");
  EXPECT_TRUE(shell.scripts().empty());

  shell.fail_next("emit", "emit refused");
  EXPECT_EQ(shell.emit("x", "1").error(), "emit refused");
  EXPECT_TRUE(shell.events().empty());

  shell.fail_next("allow_file_in_asset_scope", "scope refused");
  EXPECT_EQ(shell.allow_file_in_asset_scope("/a/b.txt").error(), "scope refused");
  EXPECT_FALSE(shell.is_allowed_in_asset_scope("/a/b.txt"));

  EXPECT_THROW(shell.fail_next("set_tilte", "x"), std::invalid_argument);
}

TEST(HeadlessWindows, OperationsChangeTheWindowsState) {
  HeadlessShell shell;
  shell.add_window("main", {.focused = false});
  shell.add_window("splashscreen", {.visible = true, .focused = true});

  ASSERT_TRUE(shell.set_focus("main"));
  EXPECT_TRUE(*shell.is_focused("main"));
  EXPECT_FALSE(*shell.is_focused("splashscreen"));
  EXPECT_FALSE(*shell.is_visible("main"));  // focus does not show the window

  ASSERT_TRUE(shell.minimize("main"));
  EXPECT_TRUE(*shell.is_minimized("main"));
  EXPECT_FALSE(*shell.is_focused("main"));
  ASSERT_TRUE(shell.unminimize("main"));
  EXPECT_FALSE(*shell.is_minimized("main"));

  ASSERT_TRUE(shell.maximize("main"));
  EXPECT_TRUE(*shell.is_maximized("main"));
  ASSERT_TRUE(shell.set_fullscreen("main", Fullscreen::on));
  EXPECT_TRUE(*shell.is_fullscreen("main"));
  ASSERT_TRUE(shell.set_fullscreen("main", Fullscreen::off));
  EXPECT_FALSE(*shell.is_fullscreen("main"));

  ASSERT_TRUE(shell.close("splashscreen"));
  ASSERT_TRUE(shell.show("main"));
  EXPECT_FALSE(shell.has_window("splashscreen"));
  EXPECT_EQ(shell.show("splashscreen").error(), "window not found: splashscreen");
  EXPECT_TRUE(*shell.is_visible("main"));
}

TEST(HeadlessWindows, GeometryIsReportedInPhysicalPixels) {
  HeadlessShell shell;
  shell.add_window("main",
                   {.scale_factor = 1.5, .frame = {.left = 2, .top = 30, .right = 2, .bottom = 2}});
  ASSERT_TRUE(shell.set_size("main", {1088, 612}));
  ASSERT_TRUE(shell.set_position("main", {96, -70}));

  EXPECT_EQ(*shell.outer_position("main"), (PhysicalPosition{144, -105}));
  EXPECT_EQ(*shell.inner_position("main"), (PhysicalPosition{146, -75}));
  EXPECT_EQ(*shell.inner_size("main"), (PhysicalSize{1632, 918}));
  EXPECT_EQ(*shell.outer_size("main"), (PhysicalSize{1636, 950}));

  // Without decorations the frame is the client area.
  ASSERT_TRUE(shell.set_decorations("main", Decorations::off));
  EXPECT_EQ(*shell.inner_position("main"), (PhysicalPosition{144, -105}));
  EXPECT_EQ(*shell.outer_size("main"), (PhysicalSize{1632, 918}));

  // A minimum size grows the window and bounds later sizes.
  ASSERT_TRUE(shell.set_min_size("main", {512, 700}));
  EXPECT_EQ(shell.window("main")->size, (LogicalSize{1088, 700}));
  ASSERT_TRUE(shell.set_size("main", {300, 800}));
  EXPECT_EQ(shell.window("main")->size, (LogicalSize{512, 800}));

  auto calls = shell.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], (CallRecord{"set_size", "main", "1088x612"}));
  EXPECT_EQ(calls[1], (CallRecord{"set_position", "main", "96,-70"}));
}

TEST(HeadlessWindows, MonitorsFollowTheWindow) {
  HeadlessShell shell;
  const Monitor left{"DP-1", {1920, 1080}, {0, 0}, 1.0};
  const Monitor right{std::nullopt, {1280, 720}, {1920, 0}, 1.0};
  shell.add_window("main", {.position = {100, 100}, .size = {400, 300}});

  EXPECT_EQ(*shell.current_monitor("main"), std::nullopt);  // no monitors yet
  EXPECT_EQ(shell.center("main").error(), "window main is on no monitor");

  shell.set_monitors({left, right}, 1);
  EXPECT_EQ(*shell.current_monitor("main"), left);
  EXPECT_EQ(*shell.primary_monitor("main"), right);
  EXPECT_EQ(shell.available_monitors("main")->size(), 2u);

  ASSERT_TRUE(shell.set_position("main", {2000, 50}));
  EXPECT_EQ(*shell.current_monitor("main"), right);
  ASSERT_TRUE(shell.center("main"));
  EXPECT_EQ(*shell.outer_position("main"), (PhysicalPosition{1920 + 440, 210}));

  ASSERT_TRUE(shell.set_position("main", {-5000, 0}));
  EXPECT_EQ(*shell.current_monitor("main"), std::nullopt);

  shell.set_monitors({}, std::nullopt);
  EXPECT_EQ(*shell.primary_monitor("main"), std::nullopt);
}

TEST(HeadlessFolderPicker, AnswersArriveThroughTheCompletion) {
  HeadlessShell shell;
  std::vector<std::optional<std::vector<std::filesystem::path>>> answers;
  auto done = [&](std::optional<std::vector<std::filesystem::path>> a) {
    answers.push_back(std::move(a));
  };
  ASSERT_TRUE(shell.pick_folders("选择目录", done));
  ASSERT_TRUE(shell.pick_folders(std::nullopt, done));
  EXPECT_EQ(shell.pending_folder_picks(), 2u);
  EXPECT_TRUE(answers.empty());  // nothing until the user closes the picker

  ASSERT_TRUE(shell.complete_folder_pick(std::vector<std::filesystem::path>{"/a", "/b"}));
  ASSERT_TRUE(shell.complete_folder_pick(std::nullopt));
  EXPECT_FALSE(shell.complete_folder_pick(std::nullopt));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], (std::vector<std::filesystem::path>{"/a", "/b"}));
  EXPECT_EQ(answers[1], std::nullopt);

  shell.fail_next("pick_folders", "no dialog");
  EXPECT_EQ(shell.pick_folders("t", done).error(), "no dialog");
  EXPECT_EQ(shell.pending_folder_picks(), 0u);
  EXPECT_EQ(shell.calls()[0], (CallRecord{"pick_folders", "", "选择目录"}));
}

TEST(WindowTitles, AreCutAtTheLimitOnACharacterBoundary) {
  const std::string limit_a(kMaxTitleChars, 'a');
  struct Case {
    std::string name;
    std::string title;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"short", "Velqo 窗口", "Velqo 窗口"},
      {"at the limit", limit_a, limit_a},
      {"one over", limit_a + "b", limit_a},
      // Multi-byte characters count once each and are never split.
      {"CJK over", std::string(3 * kMaxTitleChars, 'x').replace(0, 3 * 4, "窗口窗口") + "z",
       "窗口窗口" + std::string(kMaxTitleChars - 4, 'x')},
      {"four-byte last", std::string(kMaxTitleChars - 1, 'a') + "😀😀",
       std::string(kMaxTitleChars - 1, 'a') + "😀"},
      {"17 MiB", std::string(17 << 20, 'T'), std::string(kMaxTitleChars, 'T')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_title(c.title), c.kept);
  }
  // Bytes that are not UTF-8 count as one character each; a sequence is still not split.
  const std::string loose = std::string(kMaxTitleChars - 1, '\xff') + "é";
  EXPECT_EQ(cut_title(loose + "!"), loose);
  EXPECT_EQ(cut_title(std::string(kMaxTitleChars, '\xff') + "é"),
            std::string(kMaxTitleChars, '\xff'));

  HeadlessShell shell;
  shell.add_window("main");
  ASSERT_TRUE(shell.set_title("main", std::string(kMaxTitleChars, 'a') + "é"));
  EXPECT_EQ(shell.title("main").value(), std::string(kMaxTitleChars, 'a'));
}

TEST(HeadlessScopes, FilesAreMatchedExactly) {
  HeadlessShell shell;
  ASSERT_TRUE(shell.allow_file_in_fs_scope("/home/u/a.txt"));
  EXPECT_TRUE(shell.is_allowed_in_fs_scope("/home/u/a.txt"));
  EXPECT_FALSE(shell.is_allowed_in_fs_scope("/home/u//a.txt"));
  EXPECT_FALSE(shell.is_allowed_in_fs_scope("/home/u"));
  EXPECT_FALSE(shell.is_allowed_in_asset_scope("/home/u/a.txt"));  // scopes are separate
}

}  // namespace
}  // namespace velqo::platform
