#include "config/app_context.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "config/origins.hpp"
#include "config/window_settings.hpp"
#include "support/scoped_env.hpp"

namespace velqo::config {
namespace {

TEST(ConfigAppContext, IdentityBuildAndBundleSettings) {
  const AppConfig config = app_config(build::hosted_origin);
  EXPECT_FALSE(config.schema);
  EXPECT_EQ(config.product_name, "Velqo");
  EXPECT_FALSE(config.main_binary_name);
  EXPECT_EQ(config.version, "1.0.5");
  EXPECT_EQ(config.identifier, build::identifier);
  EXPECT_FALSE(config.app.tray_icon);
  EXPECT_FALSE(config.app.macos_private_api);
  EXPECT_TRUE(config.app.global_script_interface);
  EXPECT_FALSE(config.app.gtk_application_id);
  EXPECT_EQ(config.app.windows, window_definitions());
  EXPECT_EQ(config.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(config.build.frontend_dist, "../dist");
  const std::vector<std::filesystem::path> icons = {"icons/32x32.png",      "icons/128x128.png",
                                                    "icons/128x128@2x.png", "icons/icon.icns",
                                                    "icons/icon.ico",       "icons/icon.png"};
  EXPECT_EQ(config.bundle.icons, icons);
}

TEST(ConfigAppContext, SecuritySection) {
  const SecurityPolicy security = app_config("https://app.example.com").app.security;
  ASSERT_TRUE(security.csp);
  EXPECT_EQ(*security.csp, content_security_policy("https://app.example.com"));
  EXPECT_EQ(security.csp->directives().size(), 9u);
  EXPECT_FALSE(security.dev_csp);
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_EQ(security.csp_modification, CspModification::add_hashes_and_nonces);
  const std::vector<std::string> allow = {"$RESOURCE/**", "$APPDATA/**/*", "$TEMP/**/*"};
  EXPECT_EQ(security.asset_protocol_scope.allow, allow);
  EXPECT_TRUE(security.asset_protocol_scope.deny.empty());
  EXPECT_FALSE(security.asset_protocol_scope.require_literal_leading_dot);
}

TEST(ConfigAppContext, PluginSettings) {
  const PluginSettings plugins = app_config("https://app.example.com:8443").plugins;
  std::vector<std::string> names;
  for (const auto& entry : plugins.entries()) names.push_back(entry.first);
  EXPECT_EQ(names, (std::vector<std::string>{"shell", "deep-link", "updater", "cli"}));

  ASSERT_TRUE(plugins.find("shell"));
  EXPECT_EQ(plugins.find("shell")->dump(), R"({"open":true})");
  ASSERT_TRUE(plugins.find("deep-link"));
  EXPECT_EQ(plugins.find("deep-link")->dump(),
            R"({"desktop":{"schemes":["velqo"]},"mobile":[{"host":"app.example.com"}]})");
  ASSERT_TRUE(plugins.find("cli"));
  EXPECT_EQ(plugins.find("cli")->dump(),
            R"({"args":[{"index":1,"name":"file1","takesValue":true},)"
            R"({"index":2,"name":"file2","takesValue":true},)"
            R"({"index":3,"name":"file3","takesValue":true},)"
            R"({"index":4,"name":"file4","takesValue":true}],"description":"Velqo CLI"})");
  EXPECT_TRUE(plugins.find("cli")->at("args")[0].at("index").is_number_unsigned());
  EXPECT_EQ(plugins.find("fs"), nullptr);
  EXPECT_EQ(plugins.find("http"), nullptr);
}

TEST(ConfigAppContext, BuiltContextNamesTheHostedOrigin) {
  test::ScopedEnv env;
  env.set(std::string(dev_hosted_origin_variable), "http://127.0.0.1:8123");
  const std::string hosted =
      build::development ? "http://127.0.0.1:8123" : std::string(build::hosted_origin);
  const AppContext context = build_app_context();
  EXPECT_EQ(context.config.app.security.csp, content_security_policy(hosted));
  EXPECT_EQ(context.config.plugins.find("deep-link")->at("mobile")[0].at("host"),
            origin_host(hosted));
  const std::optional<ServedAsset> page = context.assets.serve("/splash.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("const REACT_APP_URL = \"" + hosted + "\";"), std::string::npos);
  ASSERT_TRUE(page->csp);
  EXPECT_NE(page->csp->find("script-src 'self' " + hosted + " "), std::string::npos);
  const std::span<const CspHashSource> hashes = context.assets.page_csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_NE(page->csp->find(hashes[0].text), std::string::npos);
}

}  // namespace
}  // namespace velqo::config
