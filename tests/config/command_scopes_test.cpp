#include "config/command_scopes.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "support/scoped_env.hpp"

namespace velqo::config {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> dumped(const std::vector<nlohmann::json>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.dump());
  return out;
}

TEST(ConfigCommandScopes, HttpScopesAsData) {
  const CommandScopeMap scopes = command_scopes("velqo.ai");
  ASSERT_EQ(scopes.size(), 4u);
  std::uint64_t expected_id = 1;
  for (const auto& [id, lists] : scopes) {
    EXPECT_EQ(id, expected_id++);
    EXPECT_EQ(dumped(lists.allow), (std::vector<std::string>{R"({"url":"http://127.0.0.1:*/*"})",
                                                             R"({"url":"https://*.velqo.ai"})"}));
    EXPECT_EQ(dumped(lists.deny),
              (std::vector<std::string>{R"({"url":"https://docs.shell.invalid"})"}));
    EXPECT_EQ(lists, scopes.at(1));
  }
  EXPECT_EQ(command_scopes("example.org").at(3).allow.at(1).dump(),
            R"({"url":"https://*.example.org"})");
}

TEST(ConfigCommandScopes, GlobalScopesAsData) {
  const GlobalScopeMap scopes = global_scopes();
  std::vector<std::string> names;
  for (const auto& [name, lists] : scopes) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"fs", "opener"}));
  EXPECT_EQ(dumped(scopes.at("fs").allow),
            (std::vector<std::string>{R"({"path":"$DOCUMENT"})", R"({"path":"$DOCUMENT/*"})",
                                      R"({"path":"$HOME"})", R"({"path":"$HOME/*"})",
                                      R"({"path":"$DOWNLOAD"})", R"({"path":"$DOWNLOAD/*"})"}));
  EXPECT_TRUE(scopes.at("fs").deny.empty());
  EXPECT_EQ(dumped(scopes.at("opener").allow),
            (std::vector<std::string>{R"({"url":"mailto:*"})", R"({"url":"tel:*"})",
                                      R"({"url":"http://*"})", R"({"url":"https://*"})"}));
  EXPECT_TRUE(scopes.at("opener").deny.empty());
}

TEST(ConfigCommandScopes, HttpUrlTable) {
  const std::string domain(build::maker_domain);
  const ScopeLists scope = command_scopes(domain).at(1);
  ScopeLists without_deny = scope;
  without_deny.deny.clear();
  struct Case {
    std::string url;
    bool admitted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1234/v1/chat/completions", true},
      {"http://127.0.0.1/", true},
      {"http://127.0.0.1:65535/a/b?c=d#e", true},
      {"https://127.0.0.1:1234/", false},
      {"http://localhost:1234/", false},
      {"http://[::1]:1234/", false},
      {"http://127.0.0.2:1234/", false},
      {"https://api." + domain + "/v1", true},
      {"https://a.b." + domain + "/", true},
      {"https://" + domain + "/", false},
      {"http://api." + domain + "/", false},
      {"https://api." + domain + ":8443/", false},
      {"https://api." + domain + ".evil.test/", false},
      {"https://evil.test/", false},
      {"https://" + std::string(shell_docs_host) + "/", false},
      {"ftp://127.0.0.1/", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    const auto checked = check_http_url(UrlScope::from(scope), c.url);
    EXPECT_EQ(checked.has_value(), c.admitted) << c.url;
    if (!checked) {
      EXPECT_EQ(checked.error(), "url not allowed on the configured scope: " + c.url);
    }
    // The deny entry lies outside both allow entries.
    EXPECT_EQ(check_http_url(UrlScope::from(without_deny), c.url).has_value(), c.admitted) << c.url;
    // The four scopes admit the same URLs.
    for (std::uint64_t id = 2; id <= 4; ++id) {
      EXPECT_EQ(check_http_url(UrlScope::from(command_scopes(domain).at(id)), c.url).has_value(),
                c.admitted);
    }
  }
  // The admitted URL comes back parsed: that is the one to fetch.
  EXPECT_EQ(check_http_url(UrlScope::from(scope), "HTTP://127.0.0.1:80/a/../b")->href(),
            "http://127.0.0.1/b");
}

TEST(ConfigCommandScopes, OpenerUrlTable) {
  const ScopeLists scope = global_scopes().at("opener");
  struct Case {
    std::string_view url;
    bool admitted;
  };
  const Case cases[] = {
      {"mailto:someone@example.com", true},
      {"tel:+1-555-0100", true},
      {"http://example.com/page", true},
      {"https://example.com/page?q=1#x", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"velqo://open?x", false},
      {"ftp://example.com/", false},
      {"data:text/html,hi", false},
      {"/etc/passwd", false},
  };
  for (const Case& c : cases) {
    const auto checked = check_opener_url(UrlScope::from(scope), c.url);
    EXPECT_EQ(checked.has_value(), c.admitted) << c.url;
    if (!checked) {
      EXPECT_EQ(checked.error(), "Not allowed to open url " + std::string(c.url));
    }
  }
}

TEST(ConfigCommandScopes, UnreadableEntriesFailClosed) {
  ScopeLists broken;
  broken.allow = {nlohmann::json{{"url", "https://(x"}}, nlohmann::json{{"path", "$HOME"}},
                  nlohmann::json("https://*"), nlohmann::json{{"url", 5}}};
  EXPECT_FALSE(check_http_url(UrlScope::from(broken), "https://example.com/"));
  broken.allow.push_back(nlohmann::json{{"url", "https://*"}});
  EXPECT_TRUE(check_http_url(UrlScope::from(broken), "https://example.com/"));
  broken.deny = {nlohmann::json{{"url", "not a pattern"}}};
  EXPECT_FALSE(check_http_url(UrlScope::from(broken), "https://example.com/"));
}

class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = resolved_path(dir.path());
    home = base / "home";
    for (const fs::path& file :
         {home / "notes.txt", home / ".bashrc", home / "Documents" / "report.odt",
          home / "Documents" / "2024" / "old.odt", home / "Downloads" / "setup.run",
          home / "projects" / "code.cpp", base / "outside" / "secret"}) {
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "x";
    }
    fs::create_symlink(base / "outside" / "secret", home / "Documents" / "escape");
    folders =
        PathFolders{.home = home, .document = home / "Documents", .download = home / "Downloads"};
  }

  test::TempDir dir;
  fs::path base;
  fs::path home;
  PathFolders folders;
};

TEST_F(FsScopeTest, GlobalScopeTable) {
  const FsScope scope = FsScope::from(global_scopes().at("fs"), folders);
  struct Case {
    fs::path path;
    bool admitted;
  };
  const Case cases[] = {
      {home, true},
      {home / "notes.txt", true},
      {home / "projects", true},
      {home / "Documents", true},
      {home / "Documents" / "report.odt", true},
      {home / "Downloads" / "setup.run", true},
      {home / "Downloads" / "not-yet-there.zip", true},
      // A leading dot only literally.
      {home / ".bashrc", false},
      {home / ".config", false},
      // Nothing deeper than one level.
      {home / "projects" / "code.cpp", false},
      {home / "Documents" / "2024" / "old.odt", false},
      // Resolved before it is compared.
      {home / "Documents" / ".." / "notes.txt", true},
      {home / "Documents" / ".." / ".." / "outside" / "secret", false},
      {home / "Documents" / "escape", false},
      {base / "outside" / "secret", false},
      {"/etc/passwd", false},
      {"relative/notes.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scope.admits(c.path), c.admitted) << c.path;
  }
}

TEST_F(FsScopeTest, RuntimeGrantsAddSingleFiles) {
  const FsScope scope = FsScope::from(global_scopes().at("fs"), folders);
  const fs::path deep = home / "Documents" / "2024" / "old.odt";
  std::set<fs::path> granted = {deep};
  std::vector<fs::path> asked;
  const FsScope::RuntimeGrant runtime = [&](const fs::path& path) {
    asked.push_back(path);
    return granted.contains(path);
  };
  EXPECT_TRUE(scope.admits(deep, runtime));
  EXPECT_FALSE(scope.admits(home / "projects" / "code.cpp", runtime));
  EXPECT_EQ(asked, (std::vector<fs::path>{deep, home / "projects" / "code.cpp"}));
  // The global scope answers first; a relative path never reaches the run-time scope.
  asked.clear();
  EXPECT_TRUE(scope.admits(home / "notes.txt", runtime));
  EXPECT_FALSE(scope.admits("old.odt", runtime));
  EXPECT_TRUE(asked.empty());
}

TEST_F(FsScopeTest, DenyEntriesWin) {
  ScopeLists lists = global_scopes().at("fs");
  lists.deny.push_back(nlohmann::json{{"path", "$HOME/notes.txt"}});
  const FsScope scope = FsScope::from(lists, folders);
  EXPECT_FALSE(scope.admits(home / "notes.txt", [](const fs::path&) { return true; }));
  EXPECT_TRUE(scope.admits(home / "projects"));

  lists.deny.push_back(nlohmann::json{{"path", "/not/a/variable"}});
  const FsScope broken = FsScope::from(lists, folders);
  EXPECT_FALSE(broken.admits(home / "projects"));
}

TEST_F(FsScopeTest, UnknownFoldersAllowNothing) {
  const FsScope scope = FsScope::from(global_scopes().at("fs"), PathFolders{.home = home});
  EXPECT_TRUE(scope.admits(home / "Documents"));  // through $HOME/*
  EXPECT_FALSE(scope.admits(home / "Documents" / "report.odt"));
}

}  // namespace
}  // namespace velqo::config
