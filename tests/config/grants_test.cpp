#include "config/grants.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "config/app_context.hpp"
#include "config/origins.hpp"
#include "support/scoped_env.hpp"

namespace velqo::config {
namespace {

constexpr std::string_view hosted = "https://app.velqo.ai";
constexpr std::string_view loader = "velqo-app://localhost/index.html";

const CapabilityTable& table_of(BuildKind build) {
  static const CapabilityTable release = *build_capability_table(BuildKind::release, hosted);
  static const CapabilityTable development =
      *build_capability_table(BuildKind::development, hosted);
  return build == BuildKind::release ? release : development;
}

std::string dev_host_page(std::string_view path = "/") {
  return "http://" + std::string(build::dev_host) + ":3000" + std::string(path);
}

TEST(ConfigGrants, RemoteOrigins) {
  EXPECT_EQ(remote_ipc_origins(BuildKind::release, hosted),
            (std::vector<std::string>{"https://app.velqo.ai/*"}));
  EXPECT_EQ(remote_ipc_origins(BuildKind::development, hosted),
            (std::vector<std::string>{"http://127.0.0.1:3000/*",
                                      "http://" + std::string(build::dev_host) + ":3000/*",
                                      "https://app.velqo.ai/*"}));
}

TEST(ConfigGrants, TableShape) {
  const std::set<std::string_view> shared(shared_grant_keys().begin(), shared_grant_keys().end());
  const std::set<std::string_view> main_only(main_window_grant_keys().begin(),
                                             main_window_grant_keys().end());
  EXPECT_EQ(shared.size(), 174u);
  EXPECT_EQ(main_only.size(), 23u);
  std::vector<std::string_view> both;
  std::ranges::set_intersection(shared, main_only, std::back_inserter(both));
  EXPECT_EQ(both.size(), 18u);

  for (BuildKind build : {BuildKind::release, BuildKind::development}) {
    const CapabilityTable& table = table_of(build);
    const std::size_t remote_count = build == BuildKind::release ? 1 : 3;
    EXPECT_EQ(table.allowed.size(), 179u);
    EXPECT_TRUE(table.denied.empty());
    EXPECT_EQ(table.command_scopes, command_scopes(build::maker_domain));
    EXPECT_EQ(table.global_scopes, global_scopes());
    for (const auto& [key, grants] : table.allowed) {
      const bool in_shared = shared.contains(key);
      const bool in_main = main_only.contains(key);
      ASSERT_TRUE(in_shared || in_main) << key;
      ASSERT_EQ(grants.size(), (in_shared ? 1 + remote_count : 0) + (in_main ? 1 : 0)) << key;
      std::size_t i = 0;
      if (in_shared) {
        // Local first, then the remote origins in their order.
        EXPECT_FALSE(grants[i++].remote) << key;
        for (const std::string& origin : remote_ipc_origins(build, hosted)) {
          ASSERT_TRUE(grants[i].remote) << key;
          EXPECT_EQ(grants[i++].remote->text(), origin) << key;
        }
        for (std::size_t j = 0; j < i; ++j) {
          EXPECT_EQ(grants[j].windows, (std::vector<std::string>{"main", "splashscreen"}));
        }
      }
      if (in_main) {
        EXPECT_FALSE(grants[i].remote) << key;
        EXPECT_EQ(grants[i].windows, (std::vector<std::string>{"main"})) << key;
      }
      for (const CommandGrant& grant : grants) EXPECT_TRUE(grant.webviews.empty()) << key;
    }
  }
}

TEST(ConfigGrants, ScopeIdsOnlyOnTheHttpKeys) {
  const std::vector<std::pair<std::string_view, std::uint64_t>> expected = {
      {"plugin:http|fetch", 1},
      {"plugin:http|fetch_cancel", 2},
      {"plugin:http|fetch_read_body", 3},
      {"plugin:http|fetch_send", 4},
  };
  for (BuildKind build : {BuildKind::release, BuildKind::development}) {
    for (const auto& [key, grants] : table_of(build).allowed) {
      const auto it = std::ranges::find(expected, std::string_view(key),
                                        &std::pair<std::string_view, std::uint64_t>::first);
      for (const CommandGrant& grant : grants) {
        if (it == expected.end()) {
          EXPECT_FALSE(grant.scope_id) << key;
        } else {
          EXPECT_EQ(grant.scope_id, it->second) << key;
        }
      }
    }
  }
}

enum class Outcome { admitted, refused };

struct CheckCase {
  BuildKind build;
  std::string key;
  std::string label;
  std::string page;
  Outcome outcome;
};

TEST(ConfigGrants, CheckTable) {
  constexpr auto rel = BuildKind::release;
  constexpr auto dev = BuildKind::development;
  constexpr auto yes = Outcome::admitted;
  constexpr auto no = Outcome::refused;
  const std::string app_page = "https://app.velqo.ai/chat/42?tab=1#bottom";
  const CheckCase cases[] = {
      // fs|stat is granted to "main" on the loader page only.
      {rel, "plugin:fs|stat", "main", std::string(loader), yes},
      {dev, "plugin:fs|stat", "main", std::string(loader), yes},
      {rel, "plugin:fs|stat", "main", app_page, no},
      {dev, "plugin:fs|stat", "main", "http://127.0.0.1:3000/", no},
      {rel, "plugin:fs|stat", "splashscreen", std::string(loader), no},
      {rel, "plugin:fs|stat", "splashscreen", app_page, no},
      // The shared set: both windows, loader and hosted application.
      {rel, "plugin:fs|read_file", "main", app_page, yes},
      {rel, "plugin:fs|read_file", "main", std::string(loader), yes},
      {rel, "plugin:fs|read_file", "splashscreen", app_page, yes},
      {rel, "plugin:window|show", "splashscreen", std::string(loader), yes},
      {dev, "plugin:window|show", "main", app_page, yes},
      // Any other window: nothing, whatever the page.
      {rel, "plugin:fs|read_file", "webview-1", app_page, no},
      {rel, "plugin:fs|read_file", "webview-1", std::string(loader), no},
      {dev, "plugin:window|show", "Main", std::string(loader), no},
      {rel, "plugin:window|show", "", std::string(loader), no},
      {rel, "plugin:window|show", "*", std::string(loader), no},
      // The loopback development server on port 3000: development builds only.
      {rel, "plugin:fs|read_file", "main", "http://127.0.0.1:3000/", no},
      {dev, "plugin:fs|read_file", "main", "http://127.0.0.1:3000/", yes},
      {dev, "plugin:window|show", "splashscreen", "http://127.0.0.1:3000/page?x#y", yes},
      {dev, "plugin:fs|stat", "main", "http://127.0.0.1:3000/", no},
      // localhost is another host than 127.0.0.1.
      {rel, "plugin:fs|read_file", "main", "http://localhost:3000/", no},
      {dev, "plugin:fs|read_file", "main", "http://localhost:3000/", no},
      {dev, "plugin:fs|read_file", "main", "http://127.0.0.1:3001/", no},
      {dev, "plugin:fs|read_file", "main", "https://127.0.0.1:3000/", no},
      // The development host, over http on port 3000.
      {dev, "plugin:fs|read_file", "main", dev_host_page("/x"), yes},
      {rel, "plugin:fs|read_file", "main", dev_host_page("/x"), no},
      {dev, "plugin:fs|read_file", "main", "https://" + std::string(build::dev_host) + ":3000/",
       no},
      // The hosted application's origin exactly.
      {rel, "plugin:os|platform", "main", "https://app.velqo.ai", yes},
      {rel, "plugin:os|platform", "main", "https://app.velqo.ai:443/", yes},
      {rel, "plugin:os|platform", "main", "http://app.velqo.ai/", no},
      {rel, "plugin:os|platform", "main", "https://app.velqo.ai:8443/", no},
      {rel, "plugin:os|platform", "main", "https://app.velqo.ai.evil.test/", no},
      {rel, "plugin:os|platform", "main", "https://evil.test/https://app.velqo.ai/", no},
      // The local context is the embedded pages' origin and nothing like it.
      {rel, "plugin:os|platform", "main", "velqo-app://localhost/", yes},
      {rel, "plugin:os|platform", "main", "velqo-app://localhost:1/", no},
      {rel, "plugin:os|platform", "main", "velqo-app://other/", no},
      {rel, "plugin:os|platform", "main", "velqo-app://u@localhost/", no},
      {rel, "plugin:os|platform", "main", "asset://localhost/x", no},
      {rel, "plugin:os|platform", "main", "velqo://localhost/", no},
      {rel, "plugin:os|platform", "main", "about:blank", no},
      {rel, "plugin:os|platform", "main", "", no},
      // Keys outside the table.
      {rel, "plugin:fs|remove", "main", std::string(loader), no},
      {rel, "plugin:cli|cli_matches", "main", std::string(loader), no},
      {rel, "plugin:app|version", "main", std::string(loader), yes},
      {rel, "plugin:app|Version", "main", std::string(loader), no},
      {rel, "plugin:app|version ", "main", std::string(loader), no},
      {rel, "app|version", "main", std::string(loader), no},
  };
  for (const CheckCase& c : cases) {
    const auto checked = table_of(c.build).check(c.key, c.label, c.page);
    EXPECT_EQ(checked.has_value(), c.outcome == Outcome::admitted)
        << c.key << " from " << c.label << " on " << c.page
        << (c.build == BuildKind::release ? " (release)" : " (development)");
    if (!checked) {
      EXPECT_EQ(checked.error(), "Command " + c.key + " not allowed by ACL");
    } else {
      EXPECT_NE(*checked, nullptr);
    }
  }
}

TEST(ConfigGrants, KeysThatAreNeverAdmitted) {
  const std::vector<std::string> pages = {std::string(loader), "https://app.velqo.ai/",
                                          "http://127.0.0.1:3000/", dev_host_page()};
  for (std::string_view key :
       {"plugin:fs|remove", "plugin:fs|write_text_file", "plugin:shell|execute",
        "plugin:window|set_title", "plugin:os|hostname", "plugin:cli|cli_matches"}) {
    for (BuildKind build : {BuildKind::release, BuildKind::development}) {
      for (std::string_view label : {"main", "splashscreen", "other"}) {
        for (const std::string& page : pages) {
          const auto checked = table_of(build).check(key, label, page);
          ASSERT_FALSE(checked) << key << " " << label << " " << page;
          EXPECT_EQ(checked.error(), not_allowed_by_acl(key));
        }
      }
    }
  }
  EXPECT_EQ(not_allowed_by_acl("plugin:shell|execute"),
            "Command plugin:shell|execute not allowed by ACL");
}

TEST(ConfigGrants, AdmittedHttpCallsCarryTheirScope) {
  const CapabilityTable& table = table_of(BuildKind::release);
  struct Case {
    std::string_view key;
    std::uint64_t id;
  };
  for (const Case& c :
       {Case{"plugin:http|fetch", 1}, Case{"plugin:http|fetch_cancel", 2},
        Case{"plugin:http|fetch_read_body", 3}, Case{"plugin:http|fetch_send", 4}}) {
    for (std::string_view page : {loader, std::string_view("https://app.velqo.ai/x")}) {
      const auto checked = table.check(c.key, "splashscreen", page);
      ASSERT_TRUE(checked) << c.key;
      EXPECT_EQ((*checked)->scope_id, c.id) << c.key;
      EXPECT_EQ(table.command_scope(*checked), &table.command_scopes.at(c.id));
    }
    // Parsed once with the table, ready for the checks of the calls.
    const UrlScope* parsed = table.command_url_scope(c.id);
    ASSERT_NE(parsed, nullptr) << c.key;
    EXPECT_TRUE(parsed->admit("http://127.0.0.1:8080/v1")) << c.key;
    EXPECT_FALSE(parsed->admit("https://evil.test/")) << c.key;
  }
  EXPECT_EQ(table.command_url_scope(5), nullptr);
  EXPECT_TRUE(table.opener_url_scope.admit("mailto:someone@example.com"));
  EXPECT_FALSE(table.opener_url_scope.admit("file:///etc/passwd"));
  const auto plain = table.check("plugin:fs|read_file", "main", loader);
  ASSERT_TRUE(plain);
  EXPECT_EQ(table.command_scope(*plain), nullptr);
  EXPECT_EQ(table.global_scope("fs"), &table.global_scopes.at("fs"));
  EXPECT_EQ(table.global_scope("opener"), &table.global_scopes.at("opener"));
  EXPECT_EQ(table.global_scope("http"), nullptr);
}

TEST(ConfigGrants, ChannelFetchNeedsNoGrant) {
  for (BuildKind build : {BuildKind::release, BuildKind::development}) {
    EXPECT_FALSE(table_of(build).allowed.contains(std::string(channel_fetch_command)));
    for (std::string_view label : {"main", "other"}) {
      for (std::string_view page : {loader, std::string_view("https://evil.test/")}) {
        const auto checked = table_of(build).check(channel_fetch_command, label, page);
        ASSERT_TRUE(checked) << label << " " << page;
        EXPECT_EQ(*checked, nullptr);
      }
    }
  }
}

TEST(ConfigGrants, DeniedGrantsWin) {
  CapabilityTable table = table_of(BuildKind::release);
  ASSERT_TRUE(table.check("plugin:os|arch", "main", loader));
  table.denied["plugin:os|arch"].push_back(CommandGrant{.windows = {"main"}});
  EXPECT_FALSE(table.check("plugin:os|arch", "main", loader));
  EXPECT_TRUE(table.check("plugin:os|arch", "splashscreen", loader));
  EXPECT_TRUE(table.check("plugin:os|arch", "main", "https://app.velqo.ai/"));
}

TEST(ConfigGrants, HostedOriginThatIsNoPatternStopsTheBuild) {
  const auto built = build_capability_table(BuildKind::release, "https://");
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().starts_with("invalid URL pattern `https:///*`")) << built.error();
  // An IPv6 loopback origin, as the development override may give it.
  const auto ipv6 = build_capability_table(BuildKind::development, "http://[::1]:8123");
  ASSERT_TRUE(ipv6) << ipv6.error();
  EXPECT_TRUE(ipv6->check("plugin:os|arch", "main", "http://[::1]:8123/x"));
}

TEST(ConfigGrants, TheContextCarriesThisBuildsTable) {
  test::ScopedEnv env;
  env.unset(std::string(dev_hosted_origin_variable));
  EXPECT_EQ(this_build(), build::development ? BuildKind::development : BuildKind::release);
  const AppContext context = build_app_context();
  const CapabilityTable& table = context.capabilities;
  EXPECT_EQ(table.allowed.size(), 179u);
  EXPECT_EQ(table.allowed.at("plugin:fs|read_file").size(), build::development ? 5u : 3u);
  const std::string hosted_page = std::string(build::hosted_origin) + "/";
  EXPECT_TRUE(table.check("plugin:fs|read_file", "main", hosted_page));
  EXPECT_EQ(table.check("plugin:fs|read_file", "main", "http://127.0.0.1:3000/").has_value(),
            build::development);

  // The development override of the hosted origin moves the grants with it.
  env.set(std::string(dev_hosted_origin_variable), "http://127.0.0.1:8123");
  const AppContext moved = build_app_context();
  EXPECT_EQ(
      moved.capabilities.check("plugin:fs|read_file", "main", "http://127.0.0.1:8123/").has_value(),
      build::development);
  EXPECT_EQ(moved.capabilities.check("plugin:fs|read_file", "main", hosted_page).has_value(),
            !build::development);
}

}  // namespace
}  // namespace velqo::config
