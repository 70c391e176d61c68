#include "app/window_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <vector>

#include "app_fixture.hpp"
#include "build_settings.hpp"
#include "core/json.hpp"
#include "platform/os_info.hpp"

namespace velqo::app {
namespace {

using namespace std::chrono;
using Clock = system_clock;

// 2024-03-05T07:08:09Z
constexpr Clock::time_point kWhole{seconds(1709622489)};

TEST(WindowCommands, TimestampsCarryAFractionOnlyWhenThereIsOne) {
  struct Case {
    Clock::time_point time;
    std::string text;
  };
  const std::vector<Case> cases = {
      {kWhole, "2024-03-05T07:08:09+00:00"},
      {kWhole + milliseconds(500), "2024-03-05T07:08:09.500+00:00"},
      {kWhole + milliseconds(1), "2024-03-05T07:08:09.001+00:00"},
      {kWhole + microseconds(1000), "2024-03-05T07:08:09.001+00:00"},
      {kWhole + microseconds(123456), "2024-03-05T07:08:09.123456+00:00"},
      {kWhole + microseconds(120), "2024-03-05T07:08:09.000120+00:00"},
      {kWhole + nanoseconds(7), "2024-03-05T07:08:09.000000007+00:00"},
      {kWhole + nanoseconds(999'999'999), "2024-03-05T07:08:09.999999999+00:00"},
      {Clock::time_point{}, "1970-01-01T00:00:00+00:00"},
      {Clock::time_point{} - nanoseconds(1), "1969-12-31T23:59:59.999999999+00:00"},
      {Clock::time_point{seconds(951782400)}, "2000-02-29T00:00:00+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(rfc3339_utc(c.time), c.text);
}

TEST(WindowCommands, ProcessDataPicksTheMessage) {
  struct Case {
    std::string data;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"message":"你好"})", "你好"},
      {R"({"message":"a","message":"b"})", "b"},
      {R"({"other":1,"message":""})", ""},
      {R"({"message":42})", "No message provided"},
      {R"({"message":null})", "No message provided"},
      {R"({"Message":"x"})", "No message field found"},
      {R"({})", "No message field found"},
      {R"(["message"])", "No message field found"},
      {R"("message")", "No message field found"},
      {"null", "No message field found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const auto data = core::json::parse(c.data);
    ASSERT_TRUE(data);
    const std::string quoted = core::json::quote(c.message);
    EXPECT_EQ(process_data_answer(*data, kWhole + milliseconds(500)),
              R"({"original_message":)" + quoted + R"(,"processed":true,"response":)" +
                  core::json::quote("Processed: " + c.message) +
                  R"(,"success":true,"timestamp":"2024-03-05T07:08:09.500+00:00"})");
  }
}

class WindowCommandsApp : public test::AppFixture {};

TEST_F(WindowCommandsApp, ProcessDataThroughTheDispatcher) {
  auto answer = call("process_data", R"({"data":{"message":"hi"}})");
  EXPECT_EQ(answer.outcome, platform::Outcome::resolve);
  EXPECT_TRUE(answer.json.starts_with(
      R"({"original_message":"hi","processed":true,"response":"Processed: hi","success":true,"timestamp":")"))
      << answer.json;
  EXPECT_TRUE(answer.json.ends_with(R"(+00:00"})")) << answer.json;
  EXPECT_EQ(call("process_data", "{}"),
            rejected("invalid args `data` for command `process_data`: command process_data "
                     "missing required key data"));
}

TEST_F(WindowCommandsApp, WindowControlActions) {
  shell.set_monitors(
      {{.name = "HDMI-1", .size = {1920, 1080}, .position = {0, 0}, .scale_factor = 1}});
  const std::string ok = R"({"success":true})";
  struct Case {
    std::string action;
    std::string answer;
    bool (*check)(const platform::HeadlessWindow&);
  };
  const std::vector<Case> cases = {
      {"focus", ok, [](const platform::HeadlessWindow& w) { return w.focused; }},
      {"minimize", ok, [](const platform::HeadlessWindow& w) { return w.minimized; }},
      {"restore", ok, [](const platform::HeadlessWindow& w) { return !w.minimized; }},
      {"maximize", ok, [](const platform::HeadlessWindow& w) { return w.maximized; }},
      {"enter-fullscreen", ok, [](const platform::HeadlessWindow& w) { return w.fullscreen; }},
      {"exit-fullscreen", ok, [](const platform::HeadlessWindow& w) { return !w.fullscreen; }},
      {"toggle-fullscreen", ok, [](const platform::HeadlessWindow& w) { return w.fullscreen; }},
      {"toggle-fullscreen", ok, [](const platform::HeadlessWindow& w) { return !w.fullscreen; }},
      {"center", ok,
       [](const platform::HeadlessWindow& w) {
         return w.position.x == 560 && w.position.y == 240;
       }},
      {"move-top", ok,
       [](const platform::HeadlessWindow& w) {
         return w.position.x == 560 && w.position.y == 240;
       }},
      {"Maximize", R"({"success":false,"error":"Invalid action: Maximize"})",
       [](const platform::HeadlessWindow&) { return true; }},
      {"", R"({"success":false,"error":"Invalid action: "})",
       [](const platform::HeadlessWindow&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    shell.clear_records();
    EXPECT_EQ(call("window_control", R"({"action":)" + core::json::quote(c.action) + "}"),
              resolved(c.answer));
    EXPECT_TRUE(c.check(*shell.window("main")));
    // "move-top" asks nothing of the window.
    if (c.action == "move-top") {
      EXPECT_TRUE(shell.calls().empty());
    }
  }
  // The splash window was never touched: every action is on the calling window.
  EXPECT_FALSE(shell.window("splashscreen")->fullscreen);
}

TEST_F(WindowCommandsApp, WindowControlReportsShellFailures) {
  shell.fail_next("maximize", "no window manager");
  EXPECT_EQ(call("window_control", R"({"action":"maximize"})"),
            resolved(R"({"success":false,"error":"no window manager"})"));
  shell.fail_next("is_fullscreen", "cannot tell");
  EXPECT_EQ(call("window_control", R"({"action":"toggle-fullscreen"})"),
            resolved(R"({"success":false,"error":"cannot tell"})"));
  EXPECT_FALSE(shell.window("main")->fullscreen);
  // No monitor to centre on.
  EXPECT_EQ(call("window_control", R"({"action":"center"})"),
            resolved(R"({"success":false,"error":"window main is on no monitor"})"));
  EXPECT_EQ(call("window_control", R"({"action":"focus"})", std::nullopt),
            rejected("command window_control can only be called from a window"));
  EXPECT_EQ(call("window_control", R"({"action":1})"),
            rejected("invalid args `action` for command `window_control`: invalid type: integer "
                     "`1`, expected a string"));
}

TEST_F(WindowCommandsApp, WindowPositionMembers) {
  shell.add_window("main", {.visible = true,
                            .position = {10, 20},
                            .size = {800, 600},
                            .scale_factor = 1.5,
                            .frame = {1, 30, 1, 1}});
  shell.set_monitors(
      {{.name = "HDMI-1", .size = {1920, 1080}, .position = {0, 0}},
       {.name = std::nullopt, .size = {1280, 1024}, .position = {1920, 0}, .scale_factor = 1}});
  EXPECT_EQ(call("get_window_position", R"({"ignored":[1,2]})"),
            resolved(R"({"success":true,"outer_position":[15,30],"inner_position":[16,60],)"
                     R"("outer_size":[1202,931],"inner_size":[1200,900],"scale_factor":1.5,)"
                     R"("is_visible":true,"is_focused":false,"is_maximized":false,)"
                     R"("is_minimized":false,"current_monitor":"HDMI-1",)"
                     R"("available_monitors_count":2,"platform":"linux"})"));

  // On the monitor without a name, and with both position queries failing.
  shell.add_window("main", {.position = {2000, 10}});
  shell.fail_next("outer_position", "x");
  shell.fail_next("inner_position", "x");
  shell.fail_next("is_focused", "x");
  EXPECT_EQ(call("get_window_position", "{}"),
            resolved(R"({"success":false,"error":"Failed to get window position information",)"
                     R"("outer_size":[800,600],"inner_size":[800,600],"scale_factor":1.0,)"
                     R"("is_visible":false,"is_maximized":false,"is_minimized":false,)"
                     R"("available_monitors_count":2,"platform":"linux"})"));

  // One position is enough; a scale factor that is not finite is written as null.
  shell.add_window("main", {.position = {-5000, 0}, .scale_factor = std::nan("")});
  shell.fail_next("inner_position", "x");
  shell.fail_next("current_monitor", "x");
  shell.fail_next("available_monitors", "x");
  const auto answer = call("get_window_position", "{}");
  EXPECT_TRUE(answer.json.starts_with(R"({"success":true,"outer_position":[0,0],"outer_size")"))
      << answer.json;
  EXPECT_NE(answer.json.find(R"("scale_factor":null,)"), std::string::npos) << answer.json;
  EXPECT_EQ(answer.json.find("current_monitor"), std::string::npos) << answer.json;
  EXPECT_EQ(answer.json.find("available_monitors_count"), std::string::npos) << answer.json;

  // No monitor holds the window: the member is left out, the count is 0.
  shell.set_monitors({});
  shell.add_window("main");
  EXPECT_EQ(call("get_window_position", "{}"),
            resolved(R"({"success":true,"outer_position":[0,0],"inner_position":[0,0],)"
                     R"("outer_size":[800,600],"inner_size":[800,600],"scale_factor":1.0,)"
                     R"("is_visible":false,"is_focused":false,"is_maximized":false,)"
                     R"("is_minimized":false,"available_monitors_count":0,"platform":"linux"})"));
}

TEST_F(WindowCommandsApp, TitleAndDevtools) {
  EXPECT_EQ(call("set_win_title", R"({"title":"  Velqo — \"草稿\"  "})"), resolved("null"));
  EXPECT_EQ(shell.window("main")->title, "  Velqo — \"草稿\"  ");
  shell.fail_next("set_title", "title refused");
  EXPECT_EQ(call("set_win_title", R"({"title":"x"})"), rejected("title refused"));
  EXPECT_EQ(call("set_win_title", R"({"title":null})"),
            rejected("invalid args `title` for command `set_win_title`: invalid type: null, "
                     "expected a string"));
  EXPECT_EQ(call("set_win_title", R"({"title":"x"})", "splashscreen"), resolved("null"));
  EXPECT_EQ(shell.window("splashscreen")->title, "x");

  EXPECT_EQ(call("open_devtools", "[]"), resolved("null"));
  EXPECT_EQ(call("open_devtools", "{}", std::nullopt),
            rejected("command open_devtools can only be called from a window"));
}

TEST_F(WindowCommandsApp, ExitEndsWithoutAnswering) {
  std::future<platform::CallAnswer> answer = shell.call("exit_app", "{}");
  EXPECT_EQ(shell.exit_code(), 0);
  ASSERT_EQ(answer.wait_for(seconds(0)), std::future_status::ready);
  // The call was dropped unanswered.
  EXPECT_THROW(answer.get(), std::future_error);
}

TEST_F(WindowCommandsApp, SystemInformation) {
  const std::string version = platform::os_version_text(platform::os_version());
  EXPECT_EQ(call("get_system_info", "{}", std::nullopt),
            resolved(R"({"osName":"Linux","arch":")" + std::string(build_architecture()) +
                     R"(","clientVersion":")" + std::string(build::version) + R"(","osVersion":")" +
                     version + R"("})"));
#if defined(__x86_64__)
  EXPECT_EQ(build_architecture(), "x86_64");
#endif
  EXPECT_EQ(build::version, "1.0.5");
}

}  // namespace
}  // namespace velqo::app
