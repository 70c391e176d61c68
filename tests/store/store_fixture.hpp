// Drives the store commands through the real dispatcher and the headless shell, against real
// files under a temporary HOME; the sqlite3 shell reads the files back independently.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "core/json_write.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "platform/headless/headless_shell.hpp"
#include "store/app_database.hpp"
#include "support/answers.hpp"
#include "support/scoped_env.hpp"

namespace velqo::store::test {

namespace fs = std::filesystem;

// The sqlite3 shell's output for the statements, run on the file.
inline std::string sqlite3_shell(const fs::path& file, std::string_view sql) {
  core::process::Options options;
  options.stdin_mode = core::process::Stdio::null;
  options.stdout_mode = core::process::Stdio::pipe;
  options.stderr_mode = core::process::Stdio::pipe;
  auto child =
      core::process::spawn({"sqlite3", "-batch", file.string(), std::string(sql)}, options);
  if (!child) {
    ADD_FAILURE() << "sqlite3 did not start: " << child.error().text();
    return {};
  }
  auto output = child->wait_with_output();
  if (!output) {
    ADD_FAILURE() << output.error().message;
    return {};
  }
  EXPECT_TRUE(output->status.success()) << sql << ": " << output->err;
  return output->out;
}

class StoreFixture : public ::testing::Test, protected velqo::test::Answers {
 protected:
  StoreFixture() {
    m_env.set("HOME", (m_temp.path() / "home").string());
    m_env.set("XDG_DATA_HOME", (m_temp.path() / "data").string());
    m_shell.add_window("main");
    m_shell.set_invoke_handler([this](platform::Invocation&& call) {
      return app::invoke_handler(m_app, std::move(call));
    });
  }

  [[nodiscard]] const fs::path& temp() const { return m_temp.path(); }

  // Opens the store file into the slot, as start-up does.
  void open_store(const fs::path& file) {
    auto opened = open_app_database(file.string());
    ASSERT_TRUE(opened) << opened.error();
    m_state.db().replace(std::move(*opened));
  }

  // The program's own store under the test's data folder, opened.
  fs::path open_default_store() {
    const fs::path file = app_database_path();
    open_store(file);
    return file;
  }

  platform::CallAnswer call(std::string command, std::string_view args = "{}") {
    auto answer = m_shell.call(std::move(command), args);
    return answer_of(answer, std::chrono::seconds(30));
  }

  [[nodiscard]] const DatabaseSlot& slot() const { return m_state.db(); }

  velqo::test::TempDir m_temp;
  velqo::test::ScopedEnv m_env;
  platform::HeadlessShell m_shell;
  app::AppState m_state{"device"};
  // Declared after the state, so that it has finished every task before the state goes.
  core::Runtime m_runtime;
  app::App m_app{m_shell, m_runtime, m_state};
};

}  // namespace velqo::store::test
