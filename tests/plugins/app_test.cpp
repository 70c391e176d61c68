// The app commands answer from the package information and the configuration, in both windows.
#include <string>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "core/json_write.hpp"
#include "plugin_fixture.hpp"

namespace velqo::plugins {
namespace {

using test::PluginFixture;

class AppCommands : public PluginFixture {};

TEST_F(AppCommands, AnswerTheProgramsIdentity) {
  const struct {
    const char* key;
    std::string answer;
  } cases[] = {
      {"plugin:app|name", "\"Velqo\""},
      {"plugin:app|version", "\"1.0.5\""},
      {"plugin:app|identifier", core::json::quote(build::identifier)},
      {"plugin:app|shell_version", "\"1.0.5\""},
      {"plugin:app|bundle_type", "\"deb\""},
  };
  for (const auto& c : cases) {
    for (const char* window : {"main", "splashscreen"}) {
      EXPECT_EQ(call(c.key, "{}", window), resolved(c.answer)) << c.key << " in " << window;
    }
  }
}

TEST_F(AppCommands, TheVersionIsTheParsedPackageVersion) {
  // The answer is written from the parsed version, not copied from a text.
  context.package.version = {.major = 2, .minor = 10, .patch = 0, .pre_release = "rc.1"};
  EXPECT_EQ(call("plugin:app|version", "{}"), resolved("\"2.10.0-rc.1\""));
  context.package.name = "Other";
  EXPECT_EQ(call("plugin:app|name", "{}"), resolved("\"Other\""));
}

}  // namespace
}  // namespace velqo::plugins
