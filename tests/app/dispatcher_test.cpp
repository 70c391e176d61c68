#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/arguments.hpp"
#include "core/runtime.hpp"
#include "gateway/status.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/answers.hpp"

namespace velqo::app {
namespace {

using platform::CallAnswer;
using platform::Outcome;

class DispatcherTest : public ::testing::Test, protected test::Answers {
 protected:
  DispatcherTest() {
    m_shell.add_window("main");
    m_shell.set_invoke_handler(
        [this](platform::Invocation&& call) { return invoke_handler(m_app, std::move(call)); });
  }

  CallAnswer call(std::string command, std::string_view args,
                  std::optional<std::string> window = "main") {
    auto answer = m_shell.call(std::move(command), args, std::move(window));
    return answer_of(answer, std::chrono::seconds(10));
  }

  platform::HeadlessShell m_shell;
  core::Runtime m_runtime;
  AppState m_state{"3f2a9c1e-7b4d-4e8a-9c0b-1d2e3f4a5b6c"};
  App m_app{m_shell, m_runtime, m_state};
};

TEST_F(DispatcherTest, SelectsOnlyTheExactName) {
  EXPECT_NE(find_command("get_device_id"), nullptr);
  using namespace std::string_view_literals;
  // A NUL is a byte of the name like any other: the name is compared whole, never as a C string.
  for (std::string_view name :
       {"GET_DEVICE_ID"sv, "get_device_id "sv, "get_device_i"sv, "get_dev"sv, ""sv,
        "a_name_of_twenty_two_b"sv, "a_name_that_is_thirty_six_bytes_long"sv, "get_device_id\0"sv,
        "get_device_id\0x"sv, "\0get_device_id"sv, "get_device\0id"sv, "load_success\0\0\0"sv,
        "get_server_port\0"sv}) {
    SCOPED_TRACE(testing::PrintToString(std::string(name)));
    EXPECT_EQ(find_command(name), nullptr);
    EXPECT_EQ(call(std::string(name), "{}"),
              rejected("Command " + std::string(name) + " not found"));
  }
}

TEST_F(DispatcherTest, DeviceIdentifierComesFromTheState) {
  EXPECT_EQ(call("get_device_id", "{}"), resolved("\"3f2a9c1e-7b4d-4e8a-9c0b-1d2e3f4a5b6c\""));
  EXPECT_EQ(call("get_device_id", "[1,2]"), resolved("\"3f2a9c1e-7b4d-4e8a-9c0b-1d2e3f4a5b6c\""));
}

TEST_F(DispatcherTest, ServerPortIsNullUntilRecorded) {
  auto& status = gateway::api_server_status();
  if (!status.port()) {
    EXPECT_EQ(call("get_server_port", "{}"), resolved("null"));
    status.set_port(53127);
  }
  const std::string port = std::to_string(*status.port());
  EXPECT_EQ(call("get_server_port", "{\"ignored\":true}"), resolved(port));
  EXPECT_EQ(call("get_server_port", "{}"), resolved(port));
}

TEST_F(DispatcherTest, PageTexts) {
  const std::string prefix = "invalid args `translations` for command `set_i18n_data`: ";
  struct Case {
    std::string args;
    CallAnswer answer;
    I18nData stored;  // what the state holds afterwards
  };
  I18nData only_exit;
  only_exit.exit = "退出";
  I18nData full{"t", "c", "e", "ec", "oa", "ow", "ab", "s"};
  const std::vector<Case> cases = {
      {R"({"translations":{"exit":"退出"}})", resolved("true"), only_exit},
      {R"({"translations":{"exit":"退出","tray_tooltip":[1,{}]}})", resolved("true"), only_exit},
      {R"({"translations":["t","c","e","ec","oa","ow","ab","s"]})", resolved("true"), full},
      // The same member twice is refused and what was stored stays.
      {R"({"translations":{"exit":"a","exit":"b"}})", rejected(prefix + "duplicate field `exit`"),
       full},
      {R"({"translations":[null,null,null,null,null,null,null]})",
       rejected(prefix + "invalid length 7, expected struct I18nData with 8 elements"), full},
      {R"({"translations":[null,null,null,null,null,null,null,null,null]})",
       rejected(prefix + "invalid length 9, expected fewer elements in array"), full},
      {R"({"translations":{"sure":5}})",
       rejected(prefix + "invalid type: integer `5`, expected a string"), full},
      {R"({"translations":"x"})",
       rejected(prefix + "invalid type: string \"x\", expected struct I18nData"), full},
      {R"({"translations":null})",
       rejected(prefix + "invalid type: null, expected struct I18nData"), full},
      {R"({"other":{}})",
       rejected(prefix + "command set_i18n_data missing required key translations"), full},
      // A later record replaces the earlier one whole.
      {R"({"translations":[null,null,null,null,null,null,null,null]})", resolved("true"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call("set_i18n_data", c.args), c.answer);
    EXPECT_EQ(m_state.i18n(), c.stored);
  }

  auto bytes = m_shell.call("set_i18n_data", core::json::Bytes{1, 2, 3});
  EXPECT_EQ(bytes.get(),
            rejected(prefix + "command set_i18n_data expected a value for key translations "
                              "but the IPC call used a bytes payload"));
}

// Rows that exist only for these tests, to drive both modes of running.
Answer echo_count(Context&, std::uint32_t n, std::optional<std::string> label) {
  return json_answer(std::to_string(n) + label.value_or("-"));
}
Answer throws(Context&) {
  throw std::runtime_error("磁盘已满");
}
Answer window_label(Context& ctx) {
  return json_answer(*ctx.call.window);
}

const Command kEcho{
    "test_echo", Runs::task, Needs::nothing,
    &bind<echo_count, Arg<"n", std::uint32_t>, Arg<"label", std::optional<std::string>>>};
const Command kThrows{"test_throws", Runs::task, Needs::nothing, &bind<throws>};
const Command kThrowsInline{"test_throws_inline", Runs::inline_call, Needs::nothing, &bind<throws>};
const Command kWindow{"test_window", Runs::inline_call, Needs::window, &bind<window_label>};

struct Counted {
  std::atomic<int> answers{0};
  std::promise<CallAnswer> first;
};

platform::Invocation make_call(const Command& row, std::string_view args, Counted& counted,
                               std::optional<std::string> window = std::nullopt) {
  platform::Invocation call;
  call.command = std::string(row.name);
  call.payload = *core::json::parse(args);
  call.window = std::move(window);
  call.resolver = platform::Resolver([&counted](Outcome outcome, std::string json) {
    if (counted.answers.fetch_add(1) == 0) counted.first.set_value({outcome, std::move(json)});
  });
  return call;
}

TEST_F(DispatcherTest, EveryCallIsAnsweredExactlyOnce) {
  struct Case {
    const Command* row;
    std::string args;
    std::optional<std::string> window;
    CallAnswer answer;
  };
  const std::vector<Case> cases = {
      {&kEcho, R"({"n":7,"label":"x"})", std::nullopt, resolved("\"7x\"")},
      {&kEcho, R"({"n":7,"label":null})", std::nullopt, resolved("\"7-\"")},
      {&kEcho, R"({"n":-1})", std::nullopt,
       rejected(
           "invalid args `n` for command `test_echo`: invalid value: integer `-1`, expected u32")},
      // Arguments are read in order: the first bad one is reported.
      {&kEcho, R"({"label":5})", std::nullopt,
       rejected(
           "invalid args `n` for command `test_echo`: command test_echo missing required key n")},
      {&kThrows, "{}", std::nullopt, rejected("磁盘已满")},
      {&kThrowsInline, "{}", std::nullopt, rejected("磁盘已满")},
      {&kWindow, "{}", "splashscreen", resolved("\"splashscreen\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row->name) + " " + c.args);
    Counted counted;
    auto answer = counted.first.get_future();
    dispatch(m_app, *c.row, make_call(*c.row, c.args, counted, c.window));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.answer);
    EXPECT_EQ(counted.answers.load(), 1);
  }
}

TEST_F(DispatcherTest, WindowCommandFromOutsideAWindowIsRejected) {
  Counted counted;
  auto answer = counted.first.get_future();
  dispatch(m_app, kWindow, make_call(kWindow, "{}", counted));
  EXPECT_EQ(answer.get(), rejected("command test_window can only be called from a window"));
}

std::shared_future<void> g_gate;
Answer wait_for_gate(Context&) {
  g_gate.wait();
  return null_answer();
}
const Command kSlow{"test_slow", Runs::task, Needs::nothing, &bind<wait_for_gate>};

TEST_F(DispatcherTest, ASlowTaskDoesNotHoldUpInlineCommands) {
  std::promise<void> release;
  g_gate = release.get_future().share();
  Counted slow;
  auto slow_answer = slow.first.get_future();
  dispatch(m_app, kSlow, make_call(kSlow, "{}", slow));
  EXPECT_EQ(call("get_device_id", "{}").outcome, Outcome::resolve);
  EXPECT_EQ(slow_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(slow_answer.get(), resolved("null"));
}

// A body that defers answers later from another thread, once the test opens the gate; whatever
// the body returns is dropped.
struct Deferred {
  std::shared_future<void> gate;
  std::promise<std::thread> answerer;
};
Deferred g_deferred;
Answer defer_to_thread(Context& ctx, bool twice) {
  g_deferred.answerer.set_value(
      std::thread([resolver = ctx.defer(), gate = g_deferred.gate, twice]() mutable {
        gate.wait();
        resolver.resolve("\"later\"");
        if (twice) resolver.reject_text("a second answer");
      }));
  return json_answer("returned");
}
Answer defer_and_fail(Context& ctx) {
  g_deferred.answerer.set_value(
      std::thread([resolver = ctx.defer(), gate = g_deferred.gate]() mutable {
        gate.wait();
        resolver.reject_text("稍后失败");
      }));
  return std::unexpected(std::string("returned"));
}
const Command kDefer{"test_defer", Runs::inline_call, Needs::nothing,
                     &bind<defer_to_thread, Arg<"twice", bool>>};
const Command kDeferTask{"test_defer_task", Runs::task, Needs::nothing,
                         &bind<defer_to_thread, Arg<"twice", bool>>};
const Command kDeferFails{"test_defer_fails", Runs::inline_call, Needs::nothing,
                          &bind<defer_and_fail>};

TEST_F(DispatcherTest, ADeferredCallIsAnsweredOnceFromAnotherThread) {
  struct Case {
    const Command* row;
    std::string args;
    CallAnswer answer;
  };
  const std::vector<Case> cases = {
      // Inline rows have returned when dispatch does, so the body's own answer would come first.
      {&kDefer, R"({"twice":false})", resolved("\"later\"")},
      {&kDefer, R"({"twice":true})", resolved("\"later\"")},
      {&kDeferFails, "{}", rejected("稍后失败")},
      {&kDeferTask, R"({"twice":true})", resolved("\"later\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row->name) + " " + c.args);
    std::promise<void> open;
    g_deferred = {open.get_future().share(), {}};
    auto answerer = g_deferred.answerer.get_future();
    Counted counted;
    auto answer = counted.first.get_future();
    dispatch(m_app, *c.row, make_call(*c.row, c.args, counted));
    ASSERT_EQ(answerer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::thread thread = answerer.get();
    EXPECT_NE(thread.get_id(), std::this_thread::get_id());
    open.set_value();
    thread.join();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.answer);
    EXPECT_EQ(counted.answers.load(), 1);
  }
}

}  // namespace
}  // namespace velqo::app
