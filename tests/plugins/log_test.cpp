// Page log records go through the program's log targets, whose level is Error: only the
// page's errors are written.
#include <string>

#include <gtest/gtest.h>

#include "plugin_fixture.hpp"

namespace velqo::plugins {
namespace {

using test::PluginFixture;

class LogCommand : public PluginFixture {};

TEST_F(LogCommand, OnlyErrorRecordsAreWritten) {
  testing::internal::CaptureStdout();
  for (int level = 1; level <= 5; ++level) {
    const std::string args = R"({"level": )" + std::to_string(level) +
                             R"(, "message": "record at level )" + std::to_string(level) + R"("})";
    EXPECT_EQ(call("plugin:log|log", args), resolved("null")) << level;
  }
  EXPECT_EQ(call("plugin:log|log", R"({"level": 5, "message": "saving failed",
                                      "location": "editor", "file": "app.js", "line": 12,
                                      "keyValues": {"id": "7"}})"),
            resolved("null"));
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_NE(out.find("[webview][ERROR] record at level 5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[webview][ERROR] editor: saving failed id=7 (app.js:12)\n"),
            std::string::npos)
      << out;
  for (int level = 1; level <= 4; ++level) {
    EXPECT_EQ(out.find("record at level " + std::to_string(level)), std::string::npos) << out;
  }
}

TEST_F(LogCommand, UnknownLevelsAndMissingMessagesAreRefused) {
  EXPECT_EQ(call("plugin:log|log", R"({"level": 9, "message": "x"})"),
            rejected("invalid log level 9"));
  EXPECT_EQ(call("plugin:log|log", R"({"level": 0, "message": "x"})"),
            rejected("invalid log level 0"));
  EXPECT_EQ(call("plugin:log|log", R"({"level": 5})"),
            rejected("invalid args `message` for command `plugin:log|log`: command "
                     "plugin:log|log missing required key message"));
}

}  // namespace
}  // namespace velqo::plugins
