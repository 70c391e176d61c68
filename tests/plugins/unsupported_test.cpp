// Menus, the tray and global shortcuts: every granted command answers that this platform does
// not support them.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/grants.hpp"
#include "plugin_fixture.hpp"

namespace velqo::plugins {
namespace {

using test::PluginFixture;

class UnsupportedCommands : public PluginFixture {};

TEST_F(UnsupportedCommands, EveryGrantedMenuTrayAndShortcutCommandSaysSo) {
  int seen = 0;
  for (std::string_view key : config::shared_grant_keys()) {
    for (std::string_view plugin : {"menu", "tray", "global-shortcut"}) {
      const std::string prefix = "plugin:" + std::string(plugin) + "|";
      if (!key.starts_with(prefix)) continue;
      ++seen;
      EXPECT_EQ(call(std::string(key), R"({"rid": 1, "options": {}})"),
                rejected(std::string(plugin) + " is not supported on this platform"))
          << key;
    }
  }
  EXPECT_GT(seen, 0);
}

TEST_F(UnsupportedCommands, KeysThatNoGrantNamesAreNotServed) {
  EXPECT_EQ(registry.find("plugin:menu|unknown"), nullptr);
  EXPECT_EQ(registry.find("plugin:global-shortcut|unregister_all"), nullptr);
}

}  // namespace
}  // namespace velqo::plugins
