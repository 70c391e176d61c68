// Ending the program, and starting it afresh with the arguments it was given.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plugin_fixture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::plugins {
namespace {

namespace fs = std::filesystem;
using test::PluginFixture;

std::string read_when_written(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProcessCommands : public PluginFixture {};

TEST_F(ProcessCommands, ExitEndsWithTheCode) {
  EXPECT_EQ(call("plugin:process|exit", R"({"code": 3})"), resolved("null"));
  EXPECT_EQ(shell.exit_code(), 3);
  EXPECT_EQ(call("plugin:process|exit", R"({"code": "3"})").outcome, platform::Outcome::reject);
}

TEST_F(ProcessCommands, RestartStartsTheProgramWithItsArgumentsThenExits) {
  test::TempDir folder;
  const fs::path program = folder.path() / "velqo";
  const fs::path record = folder.path() / "started";
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                         << record.string() << ".part'\nmv '" << record.string() << ".part' '"
                         << record.string() << "'\n";
  ::chmod(program.c_str(), 0755);
  services.executable = program;
  services.args = {"velqo", "--flag1", "two words", "velqo://open"};

  EXPECT_EQ(call("plugin:process|restart", "{}"), resolved("null"));
  EXPECT_EQ(shell.exit_code(), 0);
  EXPECT_EQ(read_when_written(record), "--flag1\ntwo words\nvelqo://open\n");
}

TEST_F(ProcessCommands, ARestartThatCannotStartKeepsTheProgramRunning) {
  services.executable = "/nonexistent/velqo";
  EXPECT_EQ(call("plugin:process|restart", "{}"),
            rejected("cannot restart /nonexistent/velqo: No such file or directory (os error 2)"));
  EXPECT_EQ(shell.exit_code(), std::nullopt);
}

}  // namespace
}  // namespace velqo::plugins
