// The registry as a whole: every command that a grant admits has a body (or is the shell's own),
// and calls are answered exactly once wherever their bodies run.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "config/app_context.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "platform/headless/headless_shell.hpp"
#include "plugins/registry.hpp"

namespace velqo::plugins {
namespace {

struct Answered {
  platform::Outcome outcome;
  std::string json;
};

class RegistryTest : public ::testing::Test {
 protected:
  platform::HeadlessShell shell;
  config::AppContext context = config::build_app_context();
  std::unique_ptr<core::Runtime> runtime = std::make_unique<core::Runtime>();
  Services services{shell, context, *runtime};
  Registry registry{services};

  // Commands still running finish before the services they use go away.
  ~RegistryTest() override { runtime.reset(); }

  // Dispatches a call from the main window; the future is ready once it is answered.
  std::pair<bool, std::future<Answered>> call(std::string key, std::string_view args) {
    auto promise = std::make_shared<std::promise<Answered>>();
    auto answered = promise->get_future();
    auto payload = core::json::parse(args);
    platform::PluginInvocation invocation{
        .call = {.command = std::move(key),
                 .payload = std::move(*payload),
                 .window = "main",
                 .webview = "main",
                 .origin = "velqo-app://localhost",
                 .top_frame = true,
                 .resolver = platform::Resolver([promise](platform::Outcome o, std::string json) {
                   promise->set_value({o, std::move(json)});
                 })},
        .page_url = "velqo-app://localhost/index.html",
        .scope_id = std::nullopt,
    };
    const bool taken = registry.dispatch(std::move(invocation));
    return {taken, std::move(answered)};
  }
};

// The drag-region commands act on the pointer press and are served by the shell itself.
const std::set<std::string_view> kServedByTheShell = {
    "plugin:window|start_dragging",
    "plugin:window|internal_toggle_maximize",
};

TEST_F(RegistryTest, EveryGrantedCommandHasABody) {
  std::set<std::string_view> granted;
  for (std::string_view key : config::shared_grant_keys()) granted.insert(key);
  for (std::string_view key : config::main_window_grant_keys()) granted.insert(key);
  ASSERT_FALSE(granted.empty());
  for (std::string_view key : granted) {
    if (kServedByTheShell.contains(key)) continue;
    EXPECT_NE(registry.find(key), nullptr) << key;
  }
}

TEST_F(RegistryTest, AnUnknownKeyIsLeftToTheShell) {
  bool answered = false;
  platform::PluginInvocation invocation{
      .call = {.command = "plugin:nothing|here",
               .payload = core::json::Value(),
               .window = "main",
               .webview = "main",
               .origin = "velqo-app://localhost",
               .top_frame = true,
               .resolver = platform::Resolver(
                   [&answered](platform::Outcome, std::string) { answered = true; })},
      .page_url = "velqo-app://localhost/index.html",
      .scope_id = std::nullopt,
  };
  EXPECT_FALSE(registry.dispatch(std::move(invocation)));
  // Still the shell's to reject.
  EXPECT_FALSE(invocation.call.resolver.answered());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(answered);
}

TEST_F(RegistryTest, AnArgumentThatDoesNotReadRejectsWithTheCommonText) {
  auto [taken, answered] = call("plugin:resources|close", R"({"rid": "seven"})");
  ASSERT_TRUE(taken);
  const Answered a = answered.get();
  EXPECT_EQ(a.outcome, platform::Outcome::reject);
  EXPECT_TRUE(a.json.starts_with("\"invalid args `rid` for command `plugin:resources|close`: "))
      << a.json;
}

TEST_F(RegistryTest, ClosingAResourceDropsItOnce) {
  const auto id = services.resources.add(std::make_shared<int>(7));
  ASSERT_NE(services.resources.get<int>(id), nullptr);
  EXPECT_EQ(services.resources.get<double>(id), nullptr);  // another kind under that id
  auto [taken, answered] = call("plugin:resources|close", R"({"rid": )" + std::to_string(id) + "}");
  ASSERT_TRUE(taken);
  EXPECT_EQ(answered.get().json, "null");
  EXPECT_EQ(services.resources.get<int>(id), nullptr);
  EXPECT_FALSE(services.resources.close(id));
}

TEST(ChannelId, ReadsOnlyTheChannelForm) {
  EXPECT_EQ(platform::channel_id("__CHANNEL__:42"), 42u);
  EXPECT_EQ(platform::channel_id("__CHANNEL__:18446744073709551615"), 18446744073709551615u);
  for (std::string_view text : {"__CHANNEL__:", "__CHANNEL__:4x", "42", "__channel__:1",
                                "__CHANNEL__:-1", "__CHANNEL__:99999999999999999999"}) {
    EXPECT_EQ(platform::channel_id(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace velqo::plugins
