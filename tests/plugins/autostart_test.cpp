// Start at log-in through the XDG autostart entry of the user's configuration folder.
#include "platform/autostart.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "plugin_fixture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::plugins {
namespace {

using test::PluginFixture;

class AutostartCommands : public PluginFixture {
 protected:
  AutostartCommands() { m_env.set("XDG_CONFIG_HOME", m_config.path().string()); }

  test::TempDir m_config;
  test::ScopedEnv m_env;
  platform::Autostart m_autostart{
      {.app_name = "Velqo", .executable = "/opt/velqo/velqo", .arguments = {"--flag1", "--flag2"}}};
};

TEST_F(AutostartCommands, EnableAndDisableTheEntry) {
  services.autostart = &m_autostart;
  EXPECT_EQ(call("plugin:autostart|is_enabled", "{}"), resolved("false"));
  EXPECT_EQ(call("plugin:autostart|enable", "{}"), resolved("null"));
  EXPECT_EQ(call("plugin:autostart|is_enabled", "{}", "splashscreen"), resolved("true"));

  const std::filesystem::path entry = m_config.path() / "autostart" / "Velqo.desktop";
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"/opt/velqo/velqo\" \"--flag1\" \"--flag2\""), std::string::npos)
      << text.str();

  EXPECT_EQ(call("plugin:autostart|disable", "{}"), resolved("null"));
  EXPECT_EQ(call("plugin:autostart|is_enabled", "{}"), resolved("false"));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(AutostartCommands, WithoutTheServiceEveryCommandFails) {
  for (const char* key :
       {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled"}) {
    EXPECT_EQ(call(key, "{}"), rejected("start at log-in is not available")) << key;
  }
}

}  // namespace
}  // namespace velqo::plugins
