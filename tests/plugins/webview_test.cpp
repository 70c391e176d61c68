// The webview namespace through the registry: new windows from definitions, web views added to
// windows, and their queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_fixture.hpp"

namespace velqo::test {
namespace {

using platform::PageAddress;

class WebviewCommands : public PluginFixture {
 protected:
  WebviewCommands() { shell.add_window("main", {.size = {400, 300}, .scale_factor = 2}); }

  platform::CallAnswer webview(std::string command, std::string_view args = "{}") {
    return call("plugin:webview|" + command, args);
  }

  platform::CallAnswer create_window(std::string_view options) {
    return webview("create_webview_window", R"({"options": )" + std::string(options) + "}");
  }

  platform::CallAnswer add_side_view() {
    return webview("create_webview", R"({"windowLabel": "main", "options": {"label": "side",
        "url": "side.html", "x": 10, "y": 20, "width": 200, "height": 100}})");
  }
};

TEST_F(WebviewCommands, ANewWindowFollowsItsDefinition) {
  ASSERT_EQ(create_window(R"({"label": "report", "url": "https://example.com/a?b#c",
      "width": 640, "title": "报告", "resizable": false, "alwaysOnTop": true, "theme": "dark",
      "x": 12, "y": 34, "unknownKey": [1]})"),
            resolved("null"));
  const auto report = shell.window("report");
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->page, (PageAddress{PageAddress::Kind::external, "https://example.com/a?b#c"}));
  EXPECT_EQ(report->title, "报告");
  EXPECT_EQ(report->size, (platform::LogicalSize{640, 600}));  // the height's default
  EXPECT_EQ(report->position, (platform::LogicalPosition{12, 34}));
  EXPECT_TRUE(report->visible);
  EXPECT_FALSE(report->resizable);
  EXPECT_TRUE(report->always_on_top);
  EXPECT_EQ(report->theme, platform::Theme::dark);

  EXPECT_EQ(call("plugin:window|get_all_windows", "{}"),
            resolved(R"(["main","report","splashscreen"])"));
  EXPECT_EQ(call("plugin:window|title", R"({"label": "report"})"), resolved(R"("报告")"));
  EXPECT_EQ(call("plugin:window|theme", R"({"label": "report"})"), resolved(R"("dark")"));
}

TEST_F(WebviewCommands, ALabelAloneGivesTheDefaultWindow) {
  ASSERT_EQ(create_window(R"({"label": "plain"})"), resolved("null"));
  const auto plain = shell.window("plain");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->page, (PageAddress{PageAddress::Kind::own, "index.html"}));
  EXPECT_EQ(plain->size, (platform::LogicalSize{800, 600}));
  EXPECT_TRUE(plain->visible);
  EXPECT_EQ(plain->decorations, platform::Decorations::on);
  EXPECT_TRUE(plain->resizable);
  EXPECT_EQ(plain->title, "Velqo");
}

TEST_F(WebviewCommands, PagesAreOwnPathsOrWebUrls) {
  struct Case {
    std::string url;
    PageAddress page;
  };
  const std::vector<Case> cases = {
      {"/splash.html", {PageAddress::Kind::own, "/splash.html"}},
      {"sub/page.html?x=1", {PageAddress::Kind::own, "sub/page.html?x=1"}},
      {"http://127.0.0.1:3000/", {PageAddress::Kind::external, "http://127.0.0.1:3000/"}},
      {"velqo-app://localhost/other.html", {PageAddress::Kind::own, "/other.html"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string label = "w" + std::to_string(n++);
    ASSERT_EQ(create_window(R"({"label": ")" + label + R"(", "url": ")" + c.url + R"("})"),
              resolved("null"))
        << c.url;
    EXPECT_EQ(shell.window(label)->page, c.page) << c.url;
  }
  for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,hi"}) {
    EXPECT_EQ(create_window(R"({"label": "bad", "url": ")" + url + R"("})"),
              rejected("invalid args `options` for command "
                       "`plugin:webview|create_webview_window`: invalid value: string \"" +
                       url + "\", expected one of the program's pages or an http(s) URL"))
        << url;
  }
  EXPECT_FALSE(shell.window("bad").has_value());
}

TEST_F(WebviewCommands, DefinitionsThatCannotBeMadeAreRefused) {
  const std::string prefix =
      "invalid args `options` for command `plugin:webview|create_webview_window`: ";
  struct Case {
    std::string options;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"label": "main"})", "a window labelled main already exists"},
      {R"({"label": "two words"})",
       "illegal label `two words`: only letters, digits, `-`, `/`, `:` and `_` are allowed"},
      {R"({"label": "w", "width": "wide"})",
       prefix + "invalid type: string \"wide\", expected f64"},
      {R"({"label": "w", "visible": 1})", prefix + "invalid type: integer `1`, expected a boolean"},
      {R"({"label": "w", "theme": "blue"})",
       prefix + "unknown variant `blue`, expected `light` or `dark`"},
      {R"("w")", prefix + "invalid type: string \"w\", expected struct WindowConfig"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(create_window(c.options), rejected(c.error)) << c.options;
  }
  EXPECT_EQ(webview("create_webview_window", "{}"),
            rejected("invalid args `options` for command `plugin:webview|create_webview_window`: "
                     "command plugin:webview|create_webview_window missing required key options"));
  EXPECT_FALSE(shell.window("w").has_value());
}

TEST_F(WebviewCommands, AnAddedWebviewLivesInItsWindow) {
  ASSERT_EQ(add_side_view(), resolved("null"));
  const auto side = shell.added_webview("side");
  ASSERT_TRUE(side.has_value());
  EXPECT_EQ(side->window, "main");
  EXPECT_EQ(side->page, (PageAddress{PageAddress::Kind::own, "side.html"}));
  EXPECT_EQ(webview("get_all_webviews"),
            resolved(R"([{"label":"main","windowLabel":"main"},)"
                     R"({"label":"splashscreen","windowLabel":"splashscreen"},)"
                     R"({"label":"side","windowLabel":"main"}])"));

  // Physical pixels at the window's scale factor of 2.
  EXPECT_EQ(webview("webview_position", R"({"label": "side"})"), resolved(R"({"x":20,"y":40})"));
  EXPECT_EQ(webview("webview_size", R"({"label": "side"})"),
            resolved(R"({"width":400,"height":200})"));
  EXPECT_EQ(
      webview("set_webview_size",
              R"({"label": "side", "value": {"type": "Physical", "width": 100, "height": 60}})"),
      resolved("null"));
  EXPECT_EQ(shell.added_webview("side")->size, (platform::LogicalSize{50, 30}));

  // A window's own web view fills it.
  EXPECT_EQ(webview("webview_position"), resolved(R"({"x":0,"y":0})"));
  EXPECT_EQ(webview("webview_size"), resolved(R"({"width":800,"height":600})"));
  EXPECT_EQ(webview("set_webview_size", R"({"value": {"width": 320, "height": 200}})"),
            resolved("null"));
  EXPECT_EQ(shell.window("main")->size, (platform::LogicalSize{320, 200}));

  // Labels are unique among windows and web views.
  EXPECT_EQ(add_side_view(), rejected("a webview labelled side already exists"));
  EXPECT_EQ(create_window(R"({"label": "side"})"),
            rejected("a window labelled side already exists"));
  EXPECT_EQ(webview("create_webview", R"({"windowLabel": "nowhere", "options": {"label": "x"}})"),
            rejected("window not found: nowhere"));
}

TEST_F(WebviewCommands, AddedWebviewsMoveAndClose) {
  ASSERT_EQ(add_side_view(), resolved("null"));
  EXPECT_EQ(webview("reparent", R"({"label": "side", "window": "splashscreen"})"),
            resolved("null"));
  EXPECT_EQ(shell.added_webview("side")->window, "splashscreen");
  EXPECT_EQ(webview("reparent", R"({"label": "side", "window": "nowhere"})"),
            rejected("window not found: nowhere"));
  EXPECT_EQ(webview("reparent", R"({"window": "splashscreen"})"),
            rejected("the webview main is its window's own and cannot move to another window"));

  EXPECT_EQ(webview("webview_close", R"({"label": "side"})"), resolved("null"));
  EXPECT_FALSE(shell.added_webview("side").has_value());
  EXPECT_TRUE(shell.window("splashscreen").has_value());  // the window stays
  EXPECT_EQ(webview("webview_size", R"({"label": "side"})"), rejected("webview not found: side"));

  // Closing a window takes its added web views; closing a window's own web view closes it.
  ASSERT_EQ(add_side_view(), resolved("null"));
  ASSERT_EQ(call("plugin:window|close", "{}"), resolved("null"));
  EXPECT_FALSE(shell.added_webview("side").has_value());
  EXPECT_EQ(webview("webview_close", R"({"label": "splashscreen"})"), resolved("null"));
  EXPECT_FALSE(shell.window("splashscreen").has_value());
}

TEST_F(WebviewCommands, DevtoolsOpenOnlyWhereTheWebviewHasThem) {
  ASSERT_EQ(create_window(R"({"label": "tools", "devtools": true})"), resolved("null"));
  ASSERT_EQ(create_window(R"({"label": "bare", "devtools": false})"), resolved("null"));
  EXPECT_EQ(webview("internal_toggle_devtools", R"({"label": "tools"})"), resolved("null"));
  EXPECT_TRUE(shell.window("tools")->devtools_open);
  EXPECT_EQ(webview("internal_toggle_devtools", R"({"label": "tools"})"), resolved("null"));
  EXPECT_FALSE(shell.window("tools")->devtools_open);
  EXPECT_EQ(webview("internal_toggle_devtools", R"({"label": "bare"})"),
            rejected("the webview bare has no developer tools"));
}

}  // namespace
}  // namespace velqo::test
