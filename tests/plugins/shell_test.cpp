// The shell plugin's open: only targets that match the pattern of its "open" setting are handed
// to xdg-open (a recording stand-in on PATH).
#include "plugins/shell.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json_write.hpp"
#include "opener_programs.hpp"
#include "plugin_fixture.hpp"

namespace velqo::plugins {
namespace {

using test::PluginFixture;

constexpr std::string_view kPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

class ShellOpen : public PluginFixture {
 protected:
  test::FakePrograms programs;

  platform::CallAnswer open(const std::string& path) {
    return call("plugin:shell|open", R"({"path": )" + core::json::quote(path) + "}");
  }
};

TEST_F(ShellOpen, OnlyTargetsMatchingThePatternAreOpened) {
  const struct {
    const char* target;
    bool allowed;
  } cases[] = {
      {"https://example.com", true},
      {"http://a.b", true},
      {"https://ab", true},
      {"mailto:someone@example.com", true},
      {"tel:0301234", true},
      {"https://ümlaut.de", true},  // \w takes letters of every script
      {"https://a", false},         // the pattern wants one more character
      {"https://", false},
      {"https://-x.com", false},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com", false},
      {"javascript:alert(1)", false},
      {"mailto:", false},
      {"/home/user/file.txt", false},
      {"", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    if (c.allowed) {
      EXPECT_EQ(open(c.target), resolved("null")) << c.target;
      expected.push_back("xdg-open " + std::string(c.target));
    } else {
      EXPECT_EQ(open(c.target), rejected("Not allowed to open " + std::string(c.target) +
                                         ": it does not match " + std::string(kPattern)))
          << c.target;
    }
  }
  EXPECT_EQ(programs.wait_for(expected.size()), expected);
}

TEST_F(ShellOpen, ATargetWithANulNeverReachesTheProgram) {
  // It matches, but an argument cannot carry the NUL: the program would see less than was checked.
  EXPECT_EQ(call("plugin:shell|open", R"({"path": "https://ab\u0000c"})"),
            rejected("cannot open a target that holds a NUL character"));
  EXPECT_TRUE(programs.lines().empty());
}

TEST_F(ShellOpen, WithNamesAnInstalledApplicationOnly) {
  test::FakeApplications applications;
  programs.add("browser");
  programs.add("ld.so");
  applications.add("org.example.Browser.desktop", "browser --entry %u");
  const auto open_with = [&](const std::string& with) {
    return call("plugin:shell|open",
                R"({"path": "https://example.com/", "with": )" + core::json::quote(with) + "}");
  };
  EXPECT_EQ(open_with("ld.so"),
            rejected("cannot open with ld.so: not an installed application (name a desktop "
                     "entry, or the program that one runs)"));
  EXPECT_TRUE(programs.lines().empty());
  EXPECT_EQ(open_with("browser"), resolved("null"));
  EXPECT_EQ(programs.wait_for(1),
            (std::vector<std::string>{"browser --entry https://example.com/"}));
}

TEST(ShellOpenPattern, ComesFromTheOpenSetting) {
  const nlohmann::json on = {{"open", true}};
  const nlohmann::json off = {{"open", false}};
  const nlohmann::json own = {{"open", "^https://example\\.com/"}};
  const nlohmann::json other = {{"scope", true}};
  EXPECT_EQ(shell::open_pattern(&on), std::string(kPattern));
  EXPECT_EQ(shell::open_pattern(&off), std::nullopt);
  EXPECT_EQ(shell::open_pattern(&own), "^https://example\\.com/");
  EXPECT_EQ(shell::open_pattern(&other), std::nullopt);
  EXPECT_EQ(shell::open_pattern(nullptr), std::nullopt);
  EXPECT_EQ(shell::pattern_matches("^https://example\\.com/", "https://example.com/a"), true);
  EXPECT_FALSE(shell::pattern_matches("(", "x").has_value());
}

}  // namespace
}  // namespace velqo::plugins
