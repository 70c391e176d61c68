// The positioner plugin: the calling window's frame placed on its monitor's work area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_fixture.hpp"

namespace velqo::test {
namespace {

class Positioner : public PluginFixture {
 protected:
  platform::CallAnswer move(std::string_view position, std::string window = "main") {
    return call("plugin:positioner|move_window",
                R"({"position": ")" + std::string(position) + R"("})", std::move(window));
  }

  // A panel takes the top 30 pixels of the right-hand monitor.
  const platform::Monitor left{"DP-1", {1920, 1080}, {0, 0}, 1.0};
  const platform::Monitor right{"DP-2", {1280, 720}, {1920, 0}, 1.0, {{{1920, 30}, {1280, 690}}}};
};

TEST_F(Positioner, EachPlaceOnTheWorkArea) {
  shell.set_monitors({left, right}, 0);
  // Outer frame 402 x 331 (a 1/30/1/1 frame around 400 x 300), on the right-hand monitor.
  shell.add_window("main", {.position = {2000, 100}, .size = {400, 300}, .frame = {1, 30, 1, 1}});
  struct Case {
    std::string position;
    platform::PhysicalPosition outer;
  };
  const std::vector<Case> cases = {
      {"TopLeft", {1920, 30}},      {"TopRight", {2798, 30}},     {"BottomLeft", {1920, 389}},
      {"BottomRight", {2798, 389}}, {"TopCenter", {2359, 30}},    {"BottomCenter", {2359, 389}},
      {"LeftCenter", {1920, 209}},  {"RightCenter", {2798, 209}}, {"Center", {2359, 209}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(move(c.position), resolved("null")) << c.position;
    EXPECT_EQ(*shell.outer_position("main"), c.outer) << c.position;
  }
}

TEST_F(Positioner, PhysicalPlacesAtAScaleFactor) {
  const platform::Monitor dense{"eDP-1", {2880, 1800}, {0, 0}, 2.0};
  shell.set_monitors({dense}, 0);
  shell.add_window("main", {.position = {10, 10}, .size = {640, 400}, .scale_factor = 2});
  ASSERT_EQ(move("BottomRight"), resolved("null"));
  EXPECT_EQ(*shell.outer_position("main"), (platform::PhysicalPosition{1600, 1000}));
  EXPECT_EQ(shell.window("main")->position, (platform::LogicalPosition{800, 500}));
}

TEST_F(Positioner, AWindowOffEveryMonitorGoesToThePrimaryOne) {
  shell.set_monitors({left, right}, 1);
  shell.add_window("main", {.position = {-5000, -5000}, .size = {200, 100}});
  ASSERT_EQ(move("TopLeft"), resolved("null"));
  EXPECT_EQ(*shell.outer_position("main"), (platform::PhysicalPosition{1920, 30}));

  shell.set_monitors({}, std::nullopt);
  EXPECT_EQ(move("Center"), rejected("window main is on no monitor"));
}

TEST_F(Positioner, TrayAndUnknownPlacesAreRefused) {
  shell.set_monitors({left}, 0);
  shell.add_window("main", {.position = {50, 60}});
  for (std::string tray : {"TrayLeft", "TrayBottomLeft", "TrayRight", "TrayBottomRight",
                           "TrayCenter", "TrayBottomCenter"}) {
    EXPECT_EQ(move(tray),
              rejected("the position " + tray + " needs a tray icon, and there is no tray"));
  }
  const platform::CallAnswer unknown = move("Middle");
  EXPECT_EQ(unknown.outcome, platform::Outcome::reject);
  EXPECT_TRUE(unknown.json.starts_with(
      R"("invalid args `position` for command `plugin:positioner|move_window`: unknown variant `Middle`, expected one of `TopLeft`, )"))
      << unknown.json;
  EXPECT_EQ(shell.window("main")->position, (platform::LogicalPosition{50, 60}));  // not moved
}

}  // namespace
}  // namespace velqo::test
