#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app_fixture.hpp"
#include "config/plugin_settings.hpp"
#include "platform/deep_link.hpp"
#include "store/app_database.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::CallRecord;
using platform::Monitor;

class Setup : public test::AppFixture {
 protected:
  Setup() {
    env.set("HOME", home.path().string());
    env.set("XDG_DATA_HOME", (home.path() / "data").string());
    env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
    env.set("XDG_STATE_HOME", (home.path() / "state").string());
    env.set("XDG_CACHE_HOME", (home.path() / "cache").string());
    config.product_name = "Velqo";
    config.deep_link = settings.find("deep-link");
    config.cli = settings.find("cli");
    config.splash_delay = 10s;
  }

  std::expected<CliPlugin, std::string> run_setup() {
    std::expected<CliPlugin, std::string> result = std::unexpected(std::string("not run"));
    out = test::captured_stdout([&] { result = setup(app, config, deep_link, flags); });
    return result;
  }

  // The window operations that place and decorate, in the order made.
  std::vector<CallRecord> placing_calls() const {
    std::vector<CallRecord> calls;
    for (const CallRecord& c : shell.calls()) {
      if (c.operation == "set_size" || c.operation == "set_position" ||
          c.operation == "set_decorations" || c.operation == "set_min_size")
        calls.push_back(c);
    }
    return calls;
  }

  std::size_t window_ready_listeners() const {
    std::size_t n = 0;
    for (const CallRecord& c : shell.calls())
      if (c.operation == "listen" && c.args == "window-ready") ++n;
    return n;
  }

  std::vector<std::string> scripts_after_window_ready() {
    shell.clear_records();
    (void)test::captured_stdout(
        [&] { EXPECT_TRUE(shell.page_emit("main", "window-ready", "{}")); });
    std::vector<std::string> scripts;
    for (const auto& s : shell.scripts()) scripts.push_back(s.script);
    return scripts;
  }

  test::TempDir home;
  test::ScopedEnv env;
  config::PluginSettings settings = config::plugin_settings("app.velqo.ai");
  SetupConfig config;
  platform::DeepLink deep_link{{"velqo-handler.desktop", "Velqo", "/usr/bin/velqo"}};
  FirstLoadFlags flags;
  std::string out;
};

TEST_F(Setup, FullStart) {
  config.args = {"/usr/bin/velqo", "--flag1", "/d/a.txt"};
  config.splash_delay = 50ms;
  shell.set_monitors(
      {{.name = "HDMI-1", .size = {1920, 1080}, .position = {0, 0}, .scale_factor = 1.5}});
  test::LogCapture log({"app"}, "info");

  auto cli = run_setup();
  ASSERT_TRUE(cli) << cli.error();
  EXPECT_EQ(cli->settings().description, "Velqo CLI");
  ASSERT_TRUE(cli->settings().args);
  EXPECT_EQ(cli->settings().args->size(), 4u);

  EXPECT_EQ(out,
            "setup called for app: Velqo"
            "Allowed file in fs_scope: \"/d/a.txt\"\n"
            "Allowed file in asset_protocol_scope: \"/d/a.txt\"\n"
            "screen size 1280*720 Window size set to 1088x612 at position 96,54\n");
  const std::string db = store::app_database_path();
  EXPECT_EQ(db, (home.path() / "data" / "Velqo" / "Velqo.db").string());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "info: Received files: [\"/d/a.txt\"]",
                             "info: Found 1 available monitors",
                             "info: Monitor 0: Some(\"HDMI-1\")",
                             "info: Successfully got current monitor: Some(\"HDMI-1\")",
                             "info: Non-macOS desktop platform detected - removing decorations",
                             "info: Database path: " + db,
                             "info: 正在初始化数据库: " + db,
                             "info: 数据库初始化成功",
                             "info: Application initialized successfully",
                         }));

  EXPECT_EQ(placing_calls(), (std::vector<CallRecord>{
                                 {"set_min_size", "main", "512x500"},
                                 {"set_size", "main", "1088x612"},
                                 {"set_position", "main", "96,54"},
                                 {"set_decorations", "main", "off"},
                                 {"set_decorations", "splashscreen", "off"},
                             }));
  auto main = shell.window("main");
  EXPECT_EQ(main->size, (platform::LogicalSize{1088, 612}));
  EXPECT_EQ(main->min_size, (platform::LogicalSize{512, 500}));
  EXPECT_EQ(main->position, (platform::LogicalPosition{96, 54}));

  EXPECT_TRUE(shell.is_allowed_in_fs_scope("/d/a.txt"));
  EXPECT_TRUE(shell.is_allowed_in_asset_scope("/d/a.txt"));
  EXPECT_TRUE(state.db().lock());
  EXPECT_TRUE(fs::is_regular_file(db));
  EXPECT_TRUE(deep_link.is_registered("velqo"));

  EXPECT_EQ(window_ready_listeners(), 2u);
  EXPECT_EQ(
      scripts_after_window_ready(),
      (std::vector<std::string>{R"(window.OPEN_WITH_FILES = ["/d/a.txt"];)",
                                "window.__VELQO_CLI_ACCESS = true;", "window.IS_ROUNDED = true;"}));

  // The splash timer was started.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (shell.window("splashscreen") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(shell.window("splashscreen"));
  EXPECT_TRUE(shell.window("main")->visible);
}

TEST_F(Setup, BareStartWithoutMonitorOrStore) {
  config.args = {"/usr/bin/velqo"};
  config.product_name.reset();
  // A folder where the store file should be.
  fs::create_directories(home.path() / "data" / "Velqo" / "Velqo.db");
  test::LogCapture log({"app"}, "info");

  ASSERT_TRUE(run_setup());
  EXPECT_TRUE(out.starts_with("setup called for app: velqo")) << out;
  EXPECT_EQ(out.find("screen size"), std::string::npos) << out;
  EXPECT_EQ(out.find("Allowed file"), std::string::npos) << out;

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "info: Received files: []");
  EXPECT_EQ(lines[1], "info: Found 0 available monitors");
  EXPECT_EQ(lines[2], "warn: No suitable monitor found for window positioning");
  EXPECT_EQ(lines[3], "warn: Failed to get current monitor - using default window positioning");
  EXPECT_EQ(lines[4],
            "info: Non-macOS desktop platform detected - removing decorations (no monitor)");
  EXPECT_TRUE(lines[5].starts_with("info: Database path: ")) << lines[5];
  EXPECT_TRUE(lines[6].starts_with("info: 正在初始化数据库: ")) << lines[6];
  EXPECT_TRUE(lines[7].starts_with("error: 数据库初始化失败: ")) << lines[7];
  EXPECT_EQ(lines[8], "info: Application initialized successfully");
  EXPECT_FALSE(state.db().lock());

  EXPECT_EQ(placing_calls(), (std::vector<CallRecord>{
                                 {"set_decorations", "main", "off"},
                                 {"set_decorations", "splashscreen", "off"},
                             }));
  EXPECT_EQ(shell.window("main")->size, (platform::LogicalSize{800, 600}));

  EXPECT_EQ(window_ready_listeners(), 1u);
  EXPECT_EQ(
      scripts_after_window_ready(),
      (std::vector<std::string>{"window.__VELQO_CLI_ACCESS = true;", "window.IS_ROUNDED = true;"}));
}

TEST_F(Setup, MonitorChoice) {
  const Monitor a{.name = "A", .size = {1920, 1080}, .position = {10000, 0}, .scale_factor = 1};
  const Monitor b{
      .name = std::nullopt, .size = {1280, 720}, .position = {20000, 0}, .scale_factor = 2};
  struct Case {
    std::string name;
    std::optional<std::size_t> primary;
    std::vector<std::string> fail;
    std::string chosen_line;
    std::string screen_line;
  };
  const std::vector<Case> cases = {
      {"primary",
       1,
       {},
       "info: Using primary monitor as fallback: None",
       "screen size 640*360 Window size set to 544x500 at position 48,-70\n"},
      {"primary after an error",
       0,
       {"current_monitor"},
       "info: Using primary monitor as fallback: Some(\"A\")",
       "screen size 1920*1080 Window size set to 1632x918 at position 144,81\n"},
      {"first",
       std::nullopt,
       {},
       "info: Using first available monitor as fallback: Some(\"A\")",
       "screen size 1920*1080 Window size set to 1632x918 at position 144,81\n"},
      {"first after errors",
       1,
       {"current_monitor", "primary_monitor"},
       "info: Using first available monitor as fallback: Some(\"A\")",
       "screen size 1920*1080 Window size set to 1632x918 at position 144,81\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell.add_window("main");  // at 0,0: on neither monitor
    shell.clear_failures();
    shell.set_monitors({a, b}, c.primary);
    for (const std::string& op : c.fail) shell.fail_next(op, "boom");
    test::LogCapture log({"app"}, "info");
    const std::string printed = test::captured_stdout([&] { place_main_window(shell); });
    EXPECT_EQ(printed, c.screen_line);
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "info: Found 2 available monitors");
    EXPECT_EQ(lines[1], "info: Monitor 0: Some(\"A\")");
    EXPECT_EQ(lines[2], "info: Monitor 1: None");
    EXPECT_EQ(lines[3], c.chosen_line);
  }

  // The list fails at first, and a window operation fails: both are passed over.
  shell.add_window("main");
  shell.set_monitors({a}, 0);
  shell.fail_next("available_monitors", "no display");
  shell.fail_next("set_size", "refused");
  test::LogCapture log({"app"}, "info");
  const std::string printed = test::captured_stdout([&] { place_main_window(shell); });
  EXPECT_EQ(printed, "screen size 1920*1080 Window size set to 1632x918 at position 144,81\n");
  EXPECT_EQ(log.lines().front(), "warn: Failed to get available monitors: no display");
  EXPECT_EQ(shell.window("main")->min_size, (platform::LogicalSize{768, 500}));
}

TEST_F(Setup, SmallMonitorsGetTheWindowSizeThatIsPrinted) {
  // The configured minimum (600 x 400) is wider than the window worked out for a monitor below
  // about 706 logical pixels.
  struct Case {
    Monitor monitor;
    std::string line;
    platform::LogicalSize size;
    platform::LogicalSize min_size;
  };
  const std::vector<Case> cases = {
      {{.name = "S", .size = {1280, 720}, .position = {0, 0}, .scale_factor = 2},
       "screen size 640*360 Window size set to 544x500 at position 48,-70\n",
       {544, 500},
       {256, 500}},
      {{.name = "S", .size = {700, 600}, .position = {0, 0}, .scale_factor = 1},
       "screen size 700*600 Window size set to 595x510 at position 52,45\n",
       {595, 510},
       {280, 500}},
      {{.name = "S", .size = {1920, 1080}, .position = {0, 0}, .scale_factor = 1},
       "screen size 1920*1080 Window size set to 1632x918 at position 144,81\n",
       {1632, 918},
       {768, 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    platform::HeadlessWindow configured;
    configured.min_size = {600, 400};
    configured.size = {1200, 800};
    shell.add_window("main", configured);
    shell.set_monitors({c.monitor}, 0);
    EXPECT_EQ(test::captured_stdout([&] { place_main_window(shell); }), c.line);
    EXPECT_EQ(shell.window("main")->size, c.size);
    EXPECT_EQ(shell.window("main")->min_size, c.min_size);
  }
}

TEST_F(Setup, DeepLinkFailureEndsSetupBeforeLaterSchemes) {
  const nlohmann::json schemes = {{"desktop", {{"schemes", {"bad scheme", "velqo"}}}}};
  config.deep_link = &schemes;
  config.args = {"/usr/bin/velqo"};
  auto result = run_setup();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "invalid URL scheme \"bad scheme\"");
  EXPECT_FALSE(deep_link.is_registered("velqo"));
  EXPECT_FALSE(fs::exists(deep_link.entry_path()));
  EXPECT_TRUE(placing_calls().empty());
  EXPECT_FALSE(state.db().lock());
}

TEST_F(Setup, SettingsVariants) {
  config.args = {"/usr/bin/velqo"};
  // No deep-link settings: nothing is registered.
  config.deep_link = nullptr;
  ASSERT_TRUE(run_setup());
  EXPECT_FALSE(fs::exists(deep_link.entry_path()));

  // Two schemes, both registered; a list of desktop entries is read too.
  const nlohmann::json two = {
      {"desktop", nlohmann::json::array({{{"schemes", {"velqo", "velqo-dev"}}}})}};
  EXPECT_EQ(deep_link_schemes(two), (std::vector<std::string>{"velqo", "velqo-dev"}));
  EXPECT_EQ(deep_link_schemes(nlohmann::json::object()), std::vector<std::string>{});
  EXPECT_FALSE(deep_link_schemes({{"desktop", {{"schemes", {1}}}}}));
}

TEST_F(Setup, CommandLinePluginAndWindowsMustBeThere) {
  config.args = {"/usr/bin/velqo"};
  const nlohmann::json gap = {{"args", {{{"name", "file2"}, {"index", 2}}}}};
  config.cli = &gap;
  auto result = run_setup();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "failed to initialize plugin `cli`: positional arguments must be numbered 1 to 1 "
            "without gaps or repeats");
  // Nothing after the plugin step ran.
  EXPECT_FALSE(fs::exists(deep_link.entry_path()));
  EXPECT_EQ(window_ready_listeners(), 0u);

  const nlohmann::json bad = {{"args", {{{"name", 5}}}}};
  config.cli = &bad;
  result = run_setup();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "failed to initialize plugin `cli`: invalid type: integer `5`, expected a string");

  const nlohmann::json twice = {{"args", {{{"name", "a"}}, {{"name", "a"}}}}};
  EXPECT_EQ(CliPlugin::add(&twice).error(),
            "failed to initialize plugin `cli`: argument `a` given twice");
  EXPECT_TRUE(CliPlugin::add(nullptr));

  config.cli = settings.find("cli");
  (void)shell.close("splashscreen");
  result = run_setup();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "window \"splashscreen\" not found");
}

}  // namespace
}  // namespace velqo::app
