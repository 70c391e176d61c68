// A program with the headless window shell: the two windows, the runtime, the shared state and
// the dispatcher, driven the way a page drives it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "core/json_write.hpp"
#include "core/runtime.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/answers.hpp"

namespace velqo::test {

class AppFixture : public ::testing::Test, protected Answers {
 protected:
  AppFixture() {
    shell.add_window("main", platform::HeadlessWindow{.title = "Velqo", .visible = false});
    shell.add_window("splashscreen", platform::HeadlessWindow{.title = "Velqo", .visible = true});
    shell.set_invoke_handler(
        [this](platform::Invocation&& call) { return app::invoke_handler(app, std::move(call)); });
  }

  platform::CallAnswer call(std::string command, std::string_view args,
                            std::optional<std::string> window = "main") {
    auto answer = shell.call(std::move(command), args, std::move(window));
    return answer_of(answer, std::chrono::seconds(10));
  }

  platform::HeadlessShell shell;
  app::AppState state{"3f2a9c1e-7b4d-4e8a-9c0b-1d2e3f4a5b6c"};
  // Declared after the state, so that it has finished every task before the state goes.
  core::Runtime runtime;
  app::App app{shell, runtime, state};
};

// Standard output written while the function runs.
template <class F>
std::string captured_stdout(F&& fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

template <class F>
std::string captured_stderr(F&& fn) {
  ::testing::internal::CaptureStderr();
  fn();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace velqo::test
