#include "config/window_settings.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velqo::config {
namespace {

using platform::PageAddress;
using platform::TitleBarStyle;
using platform::WindowSettings;

TEST(ConfigWindows, TheTwoWindowsInOrder) {
  const std::vector<WindowSettings> windows = window_definitions();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].label, "main");
  EXPECT_EQ(windows[1].label, "splashscreen");
}

// The members in which the two windows differ from a window made only from its label.
TEST(ConfigWindows, ValuesDifferFromTheDefaultsExactlyWhereTheDefinitionsSaySo) {
  const std::vector<WindowSettings> windows = window_definitions();

  WindowSettings main{.label = "main"};
  main.drag_drop_enabled = false;
  main.min_width = 600;
  main.min_height = 400;
  main.transparent = true;
  main.visible = false;
  main.title_bar_style = TitleBarStyle::overlay;
  main.hidden_title = true;
  EXPECT_TRUE(windows[0] == main);

  WindowSettings splash{.label = "splashscreen"};
  splash.url = {PageAddress::Kind::own, "/splash.html"};
  splash.center = true;
  splash.resizable = false;
  splash.transparent = true;
  splash.title_bar_style = TitleBarStyle::overlay;
  splash.hidden_title = true;
  EXPECT_TRUE(windows[1] == splash);
}

TEST(ConfigWindows, StatedValuesOfBothWindows) {
  const std::vector<WindowSettings> w = window_definitions();
  const WindowSettings& main = w[0];
  const WindowSettings& splash = w[1];
  for (const WindowSettings* window : {&main, &splash}) {
    EXPECT_TRUE(window->create);
    EXPECT_EQ(window->width, 800);
    EXPECT_EQ(window->height, 600);
    EXPECT_EQ(window->title, "Velqo");
    EXPECT_TRUE(window->transparent);
    EXPECT_TRUE(window->decorations);
    EXPECT_TRUE(window->focus);
    EXPECT_TRUE(window->maximizable);
    EXPECT_TRUE(window->minimizable);
    EXPECT_TRUE(window->closable);
    EXPECT_TRUE(window->shadow);
    EXPECT_TRUE(window->allow_link_preview);
    EXPECT_FALSE(window->fullscreen);
    EXPECT_FALSE(window->maximized);
    EXPECT_FALSE(window->use_https_scheme);
    EXPECT_FALSE(window->x);
    EXPECT_FALSE(window->y);
    EXPECT_FALSE(window->max_width);
    EXPECT_FALSE(window->max_height);
    EXPECT_EQ(window->title_bar_style, TitleBarStyle::overlay);
    EXPECT_TRUE(window->hidden_title);
  }
  EXPECT_EQ(page_url(main.url), "velqo-app://localhost/index.html");
  EXPECT_EQ(main.min_width, std::optional<double>(600));
  EXPECT_EQ(main.min_height, std::optional<double>(400));
  EXPECT_TRUE(main.resizable);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.center);
  EXPECT_FALSE(main.drag_drop_enabled);

  EXPECT_EQ(page_url(splash.url), "velqo-app://localhost/splash.html");
  EXPECT_EQ(splash.url.value, "/splash.html");
  EXPECT_FALSE(splash.min_width);
  EXPECT_FALSE(splash.min_height);
  EXPECT_FALSE(splash.resizable);
  EXPECT_TRUE(splash.visible);
  EXPECT_TRUE(splash.center);
  EXPECT_TRUE(splash.drag_drop_enabled);
}

TEST(ConfigWindows, ALabelAloneGivesTheDefaultWindow) {
  const WindowSettings window{.label = "other"};
  EXPECT_EQ(window.width, 800);
  EXPECT_EQ(window.height, 600);
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.decorations);
  EXPECT_TRUE(window.resizable);
  EXPECT_TRUE(window.drag_drop_enabled);
  EXPECT_FALSE(window.transparent);
  EXPECT_EQ(window.title_bar_style, TitleBarStyle::visible);
  EXPECT_EQ(page_url(window.url), "velqo-app://localhost/index.html");
  EXPECT_EQ(page_url({PageAddress::Kind::external, "https://example.com/x"}),
            "https://example.com/x");
}

}  // namespace
}  // namespace velqo::config
