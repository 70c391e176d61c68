// The window namespace through the registry, on headless windows whose state the test sets and
// reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_fixture.hpp"

namespace velqo::test {
namespace {

using platform::HeadlessWindow;

class WindowCommands : public PluginFixture {
 protected:
  WindowCommands() {
    // A decorated window at scale 2: logical 400 x 300 at (100, 50), a 1/30/1/1 frame.
    shell.add_window("main", {.title = "Velqo",
                              .visible = true,
                              .position = {100, 50},
                              .size = {400, 300},
                              .scale_factor = 2,
                              .frame = {1, 30, 1, 1}});
    shell.set_monitors({left, right}, 1);
  }

  platform::CallAnswer window(std::string command, std::string_view args = "{}",
                              std::optional<std::string> from = "main") {
    return call("plugin:window|" + command, args, std::move(from));
  }

  const platform::Monitor left{"DP-1", {1920, 1080}, {0, 0}, 1.0, {{{0, 0}, {1920, 1040}}}};
  const platform::Monitor right{std::nullopt, {2560, 1440}, {1920, 0}, 2.0};
};

TEST_F(WindowCommands, QueriesAnswerInPhysicalPixels) {
  struct Case {
    std::string command;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"inner_size", R"({"width":800,"height":600})"},
      {"outer_size", R"({"width":802,"height":631})"},
      {"outer_position", R"({"x":200,"y":100})"},
      {"inner_position", R"({"x":201,"y":130})"},
      {"scale_factor", "2.0"},
      {"title", R"("Velqo")"},
      {"is_visible", "true"},
      {"is_focused", "false"},
      {"is_maximized", "false"},
      {"is_minimized", "false"},
      {"is_fullscreen", "false"},
      {"is_decorated", "true"},
      {"is_resizable", "true"},
      {"is_maximizable", "true"},
      {"is_minimizable", "true"},
      {"is_closable", "true"},
      {"is_enabled", "true"},
      {"is_always_on_top", "false"},
      {"theme", R"("light")"},
      {"get_all_windows", R"(["main","splashscreen"])"},
      {"current_monitor",
       R"({"name":"DP-1","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},)"
       R"("scaleFactor":1.0,"workArea":{"position":{"x":0,"y":0},)"
       R"("size":{"width":1920,"height":1040}}})"},
      // Without a work area of its own the whole monitor is free.
      {"primary_monitor",
       R"({"name":null,"size":{"width":2560,"height":1440},"position":{"x":1920,"y":0},)"
       R"("scaleFactor":2.0,"workArea":{"position":{"x":1920,"y":0},)"
       R"("size":{"width":2560,"height":1440}}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window(c.command), resolved(c.answer)) << c.command;
  }
  const platform::CallAnswer all = window("available_monitors");
  EXPECT_EQ(all.outcome, platform::Outcome::resolve);
  EXPECT_TRUE(all.json.starts_with(R"([{"name":"DP-1",)")) << all.json;
  EXPECT_NE(all.json.find(R"(},{"name":null,)"), std::string::npos) << all.json;
}

TEST_F(WindowCommands, TheTargetIsTheLabelElseTheCaller) {
  shell.add_window("splashscreen", {.title = "闪屏"});
  EXPECT_EQ(window("title", "{}", "splashscreen"), resolved(R"("闪屏")"));
  EXPECT_EQ(window("title", R"({"label": "splashscreen"})"), resolved(R"("闪屏")"));
  EXPECT_EQ(window("title", R"({"label": "nowhere"})"), rejected("window not found: nowhere"));
  EXPECT_EQ(window("title", "{}", std::nullopt), rejected("no window given"));
  EXPECT_EQ(window("title", R"({"label": 7})"),
            rejected("invalid args `label` for command `plugin:window|title`: invalid type: "
                     "integer `7`, expected a string"));
}

TEST_F(WindowCommands, ActionsChangeTheWindow) {
  struct Case {
    std::string command;
    std::string args;
    bool (*check)(const HeadlessWindow&);
  };
  const std::vector<Case> cases = {
      {"hide", "{}", [](const HeadlessWindow& w) { return !w.visible; }},
      {"show", "{}", [](const HeadlessWindow& w) { return w.visible; }},
      {"maximize", "{}", [](const HeadlessWindow& w) { return w.maximized; }},
      {"toggle_maximize", "{}", [](const HeadlessWindow& w) { return !w.maximized; }},
      {"toggle_maximize", "{}", [](const HeadlessWindow& w) { return w.maximized; }},
      {"minimize", "{}", [](const HeadlessWindow& w) { return w.minimized; }},
      {"set_fullscreen", R"({"value": true})",
       [](const HeadlessWindow& w) { return w.fullscreen; }},
      {"set_fullscreen", R"({"value": false})",
       [](const HeadlessWindow& w) { return !w.fullscreen; }},
      {"set_always_on_top", R"({"value": true})",
       [](const HeadlessWindow& w) { return w.always_on_top; }},
      // Logical unless the value says otherwise; physical pixels are halved at scale 2.
      {"set_size", R"({"value": {"width": 500, "height": 250}})",
       [](const HeadlessWindow& w) {
         return w.size == platform::LogicalSize{500, 250};
       }},
      {"set_size", R"({"value": {"type": "Physical", "width": 1000, "height": 640}})",
       [](const HeadlessWindow& w) {
         return w.size == platform::LogicalSize{500, 320};
       }},
      {"set_position", R"({"value": {"type": "Logical", "x": -20, "y": 30.5}})",
       [](const HeadlessWindow& w) {
         return w.position == platform::LogicalPosition{-20, 30.5};
       }},
      {"set_position", R"({"value": {"type": "Physical", "x": 3000, "y": 10}})",
       [](const HeadlessWindow& w) {
         return w.position == platform::LogicalPosition{1500, 5};
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window(c.command, c.args), resolved("null")) << c.command << " " << c.args;
    EXPECT_TRUE(c.check(*shell.window("main"))) << c.command << " " << c.args;
  }
  EXPECT_EQ(window("is_always_on_top"), resolved("true"));
  EXPECT_EQ(window("is_maximized"), resolved("true"));
}

TEST_F(WindowCommands, CloseAndDestroyEndTheWindow) {
  for (std::string command : {"close", "destroy"}) {
    shell.add_window("extra");
    EXPECT_EQ(window(command, R"({"label": "extra"})"), resolved("null")) << command;
    EXPECT_FALSE(shell.window("extra").has_value()) << command;
  }
  EXPECT_EQ(window("close", R"({"label": "extra"})"), rejected("window not found: extra"));
}

TEST_F(WindowCommands, AWindowThatCannotResizeDoesNotToggle) {
  shell.add_window("fixed", {.resizable = false});
  EXPECT_EQ(window("toggle_maximize", R"({"label": "fixed"})"), resolved("null"));
  EXPECT_FALSE(shell.window("fixed")->maximized);
  EXPECT_EQ(window("is_resizable", R"({"label": "fixed"})"), resolved("false"));
}

TEST_F(WindowCommands, SizesAndPositionsThatDoNotReadAreRefused) {
  struct Case {
    std::string command;
    std::string args;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"set_size", "{}", "command plugin:window|set_size missing required key value"},
      {"set_size", R"({"value": {"type": "Giant", "width": 1, "height": 1}})",
       "unknown variant `Giant`, expected `Logical` or `Physical`"},
      {"set_size", R"({"value": {"width": 1}})", "missing field `height`"},
      {"set_size", R"({"value": [1, 2]})",
       "invalid type: sequence, expected a size {type?, width, height}"},
      {"set_position", R"({"value": {"x": "left", "y": 0}})",
       "invalid type: string \"left\", expected f64"},
      {"set_fullscreen", R"({"value": "yes"})", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const Case& c : cases) {
    const std::string key = "plugin:window|" + c.command;
    EXPECT_EQ(window(c.command, c.args),
              rejected("invalid args `value` for command `" + key + "`: " + c.reason))
        << c.args;
  }
  EXPECT_EQ(shell.window("main")->size, (platform::LogicalSize{400, 300}));  // untouched
}

TEST_F(WindowCommands, ThemeCursorAndMonitorsFromPoints) {
  shell.set_desktop_theme(platform::Theme::dark);
  EXPECT_EQ(window("theme"), resolved(R"("dark")"));
  shell.add_window("light", {.theme = platform::Theme::light});
  EXPECT_EQ(window("theme", R"({"label": "light"})"), resolved(R"("light")"));

  shell.set_cursor_position({2100, -4});
  EXPECT_EQ(window("cursor_position"), resolved(R"({"x":2100,"y":-4})"));

  auto monitor_at = [&](std::string x, std::string y) {
    return window("monitor_from_point", R"({"x": )" + x + R"(, "y": )" + y + "}");
  };
  EXPECT_TRUE(monitor_at("1919.5", "1079").json.starts_with(R"({"name":"DP-1")"));
  EXPECT_TRUE(monitor_at("1920", "0").json.starts_with(R"({"name":null)"));
  EXPECT_EQ(monitor_at("1920", "1440"), resolved("null"));
  EXPECT_EQ(monitor_at("-1", "10"), resolved("null"));
}

TEST_F(WindowCommands, AShellFailureIsTheAnswer) {
  shell.fail_next("maximize", "the window manager said no");
  EXPECT_EQ(window("maximize"), rejected("the window manager said no"));
  shell.fail_next("traits", "gone");
  EXPECT_EQ(window("is_closable"), rejected("gone"));
}

}  // namespace
}  // namespace velqo::test
