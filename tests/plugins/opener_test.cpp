// The opener commands: URLs pass the "opener" scope, then xdg-open (a recording stand-in on
// PATH) is really started with the URL or path as its one argument.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "opener_programs.hpp"
#include "plugin_fixture.hpp"

namespace velqo::plugins {
namespace {

namespace fs = std::filesystem;
using test::PluginFixture;

std::string args_of(std::string_view key, const std::string& value,
                    std::optional<std::string> with = std::nullopt) {
  std::string args = "{" + core::json::quote(key) + ": " + core::json::quote(value);
  if (with) args += R"(, "with": )" + core::json::quote(*with);
  return args + "}";
}

class OpenerCommands : public PluginFixture {
 protected:
  test::FakePrograms programs;
};

TEST_F(OpenerCommands, UrlsOutsideTheScopeAreRefusedAndNothingRuns) {
  for (const std::string url :
       {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "data:text/html,hi",
        "velqo://open", "ssh://host", "not a url", ""}) {
    EXPECT_EQ(call("plugin:opener|open_url", args_of("url", url)),
              rejected("Not allowed to open url " + url))
        << url;
  }
  EXPECT_TRUE(programs.lines().empty());
}

TEST_F(OpenerCommands, AllowedUrlsGoToXdgOpen) {
  const std::vector<std::string> urls = {"https://example.com/a?b=1#c", "http://example.org/path",
                                         "mailto:someone@example.com", "tel:+4930123456"};
  std::vector<std::string> expected;
  for (const std::string& url : urls) {
    EXPECT_EQ(call("plugin:opener|open_url", args_of("url", url)), resolved("null")) << url;
    expected.push_back("xdg-open " + url);
  }
  EXPECT_EQ(programs.wait_for(expected.size()), expected);
}

TEST_F(OpenerCommands, AFailingOpenerIsReported) {
  programs.add("xdg-open", 4);
  EXPECT_EQ(call("plugin:opener|open_url", args_of("url", "https://example.com/")),
            rejected("xdg-open could not open https://example.com/ (exit status 4)"));
}

TEST_F(OpenerCommands, WithMustBeAPlainProgramOnPath) {
  programs.add("my-browser");
  const struct {
    const char* with;
    std::string error;
  } refused[] = {
      {"/bin/sh", "only the name of a program on PATH is allowed"},
      {"../my-browser", "only the name of a program on PATH is allowed"},
      {"-x", "only the name of a program on PATH is allowed"},
      {"my browser", "only the name of a program on PATH is allowed"},
      {"", "only the name of a program on PATH is allowed"},
      {"sh", "command interpreters are not allowed"},
      {"python3.11", "command interpreters are not allowed"},
      {"env", "command interpreters are not allowed"},
      {"no-such-program", "no such program on PATH"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(call("plugin:opener|open_url", args_of("url", "https://example.com/", c.with)),
              rejected("cannot open with " + std::string(c.with) + ": " + c.error))
        << c.with;
  }
  EXPECT_TRUE(programs.lines().empty());

  EXPECT_EQ(call("plugin:opener|open_url", args_of("url", "https://example.com/", "my-browser")),
            resolved("null"));
  EXPECT_EQ(programs.wait_for(1), (std::vector<std::string>{"my-browser https://example.com/"}));
}

TEST_F(OpenerCommands, OpenPathNeedsAnAbsolutePathThatExists) {
  test::TempDir folder;
  const fs::path file = folder.path() / "report.pdf";
  std::ofstream(file) << "pdf";
  EXPECT_EQ(call("plugin:opener|open_path", args_of("path", "report.pdf")),
            rejected("path must be absolute: report.pdf"));
  EXPECT_EQ(
      call("plugin:opener|open_path", args_of("path", "/nonexistent/report.pdf")),
      rejected("cannot open /nonexistent/report.pdf: No such file or directory (os error 2)"));
  EXPECT_TRUE(programs.lines().empty());

  EXPECT_EQ(call("plugin:opener|open_path", args_of("path", file.string())), resolved("null"));
  EXPECT_EQ(programs.wait_for(1), (std::vector<std::string>{"xdg-open " + file.string()}));
}

TEST_F(OpenerCommands, RevealOpensEachContainingFolderOnce) {
  test::TempDir folder;
  fs::create_directory(folder.path() / "sub");
  const fs::path a = folder.path() / "a.txt";
  const fs::path b = folder.path() / "b.txt";
  const fs::path c = folder.path() / "sub" / "c.txt";
  for (const fs::path& file : {a, b, c}) std::ofstream(file) << "x";

  const std::string args = R"({"paths": [)" + core::json::quote(a.string()) + ", " +
                           core::json::quote(c.string()) + ", " + core::json::quote(b.string()) +
                           "]}";
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", args), resolved("null"));
  const std::vector<std::string> expected = {"xdg-open " + folder.path().string(),
                                             "xdg-open " + (folder.path() / "sub").string()};
  EXPECT_EQ(programs.wait_for(2), expected);

  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", R"({"paths": []})"),
            rejected("no paths to reveal"));
}

}  // namespace
}  // namespace velqo::plugins
