// Drives the mail commands through the real dispatcher and the headless shell, and reads their
// answers back as JSON.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_fixture.hpp"
#include "core/json.hpp"

namespace velqo::mail::test {

class MailFixture : public velqo::test::AppFixture {
 protected:
  platform::CallAnswer call(std::string command, std::string_view args) {
    auto answer = shell.call(std::move(command), args);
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
};

}  // namespace velqo::mail::test
