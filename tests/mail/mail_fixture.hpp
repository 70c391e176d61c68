// Drives the mail commands through the real dispatcher and the headless shell, and reads their
// answers back as JSON.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/answers.hpp"

namespace velqo::mail::test {

class MailFixture : public ::testing::Test, protected velqo::test::Answers {
 protected:
  MailFixture() {
    m_shell.add_window("main");
    m_shell.set_invoke_handler([this](platform::Invocation&& call) {
      return app::invoke_handler(m_app, std::move(call));
    });
  }

  platform::CallAnswer call(std::string command, std::string_view args) {
    auto answer = m_shell.call(std::move(command), args);
    return answer_of(answer, std::chrono::seconds(150));
  }

  // The resolved answer as a JSON value (a failure of the test when the call rejected).
  core::json::Value value_of(std::string command, std::string_view args) {
    const platform::CallAnswer answer = call(std::move(command), args);
    EXPECT_TRUE(is_resolved(answer)) << answer;
    auto parsed = core::json::parse(answer.json);
    EXPECT_TRUE(parsed.has_value()) << answer.json;
    return parsed ? std::move(*parsed) : core::json::Value{};
  }

  platform::HeadlessShell m_shell;
  app::AppState m_state{"device"};
  // Declared after the state, so that it has finished every task before the state goes.
  core::Runtime m_runtime;
  app::App m_app{m_shell, m_runtime, m_state};
};

}  // namespace velqo::mail::test
