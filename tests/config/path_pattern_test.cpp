#include "config/path_pattern.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "support/scoped_env.hpp"

namespace velqo::config {
namespace {
namespace fs = std::filesystem;

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(ConfigPathPattern, GlobTable) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},     {"main", "Main", false},         {"main", "main2", false},
      {"main", "", false},        {"splashscreen", "main", false}, {"*", "", true},
      {"*", "anything", true},    {"win-*", "win-1", true},        {"win-*", "win", false},
      {"*.txt", "a.b.txt", true}, {"*.txt", "a.txt.bak", false},   {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false}, {"a*b*c", "aXbYc", true},        {"a*b*c", "aXbY", false},
      {"**", "x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

class PathPatternTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = resolved_path(dir.path()) / "home";
    outside = resolved_path(dir.path()) / "outside";
    touch(home / "a.txt");
    touch(home / "ab.txt");
    touch(home / ".bashrc");
    touch(home / "sub" / "b.txt");
    touch(home / "sub" / "deeper" / "c.txt");
    touch(home / ".ssh" / "id");
    touch(outside / "secret");
    fs::create_symlink(outside / "secret", home / "link");
    fs::create_directory_symlink(outside, home / "linked-folder");
    folders.home = home;
  }

  [[nodiscard]] bool matches(std::string_view pattern, const fs::path& path,
                             LeadingDot leading_dot = LeadingDot::literal) const {
    const auto parsed = PathPattern::parse(pattern, folders, leading_dot);
    EXPECT_TRUE(parsed) << pattern;
    return parsed && parsed->matches(resolved_path(path));
  }

  test::TempDir dir;
  fs::path home;
  fs::path outside;
  PathFolders folders;
};

TEST_F(PathPatternTest, MatchTable) {
  constexpr auto literal = LeadingDot::literal;
  constexpr auto wildcard = LeadingDot::wildcard;
  struct Case {
    std::string_view pattern;
    std::string relative;  // below home; "" is home itself
    LeadingDot leading_dot;
    bool matches;
  };
  const Case cases[] = {
      // The folder itself, and the entries directly inside it.
      {"$HOME", "", literal, true},
      {"$HOME", "a.txt", literal, false},
      {"$HOME/*", "a.txt", literal, true},
      {"$HOME/*", "sub", literal, true},
      {"$HOME/*", "", literal, false},
      {"$HOME/*", "sub/b.txt", literal, false},
      // A leading dot is matched only literally.
      {"$HOME/*", ".bashrc", literal, false},
      {"$HOME/*", ".ssh", literal, false},
      {"$HOME/*", ".bashrc", wildcard, true},
      {"$HOME/.*", ".bashrc", literal, true},
      {"$HOME/.bashrc", ".bashrc", literal, true},
      // Wildcards within a name.
      {"$HOME/*.txt", "a.txt", literal, true},
      {"$HOME/?.txt", "a.txt", literal, true},
      {"$HOME/?.txt", "ab.txt", literal, false},
      // "**": any number of components, none included, never through a hidden folder.
      {"$HOME/**", "", literal, true},
      {"$HOME/**", "sub/deeper/c.txt", literal, true},
      {"$HOME/**", ".ssh/id", literal, false},
      {"$HOME/**", ".ssh/id", wildcard, true},
      {"$HOME/**/*.txt", "sub/deeper/c.txt", literal, true},
      {"$HOME/**/*.txt", "a.txt", literal, true},
      {"$HOME/sub/**", "sub/deeper", literal, true},
      {"$HOME/sub/**", "a.txt", literal, false},
      // Paths are resolved first: ".." and symbolic links count for where they lead.
      {"$HOME/*", "sub/../a.txt", literal, true},
      {"$HOME/*", "sub/../../outside/secret", literal, false},
      {"$HOME/**", "../outside/secret", literal, false},
      {"$HOME/*", "link", literal, false},
      {"$HOME/**", "linked-folder/secret", literal, false},
      {"$HOME/*", "missing/../a.txt", literal, true},
  };
  for (const Case& c : cases) {
    const fs::path path = c.relative.empty() ? home : home / c.relative;
    EXPECT_EQ(matches(c.pattern, path, c.leading_dot), c.matches)
        << c.pattern << " / " << c.relative;
  }
}

TEST_F(PathPatternTest, UnresolvedPathsNeverMatch) {
  const auto pattern = PathPattern::parse("$HOME/**", folders, LeadingDot::wildcard);
  ASSERT_TRUE(pattern);
  EXPECT_FALSE(pattern->matches(home / ".." / "outside" / "secret"));
  EXPECT_FALSE(pattern->matches(home / "." / "a.txt"));
  EXPECT_FALSE(pattern->matches(fs::path("home/a.txt")));
  EXPECT_TRUE(pattern->matches(home / "a.txt"));
}

TEST_F(PathPatternTest, FolderWithWildcardCharactersIsLiteral) {
  const fs::path odd = resolved_path(dir.path()) / "h*me";
  touch(odd / "a.txt");
  folders.home = odd;
  EXPECT_TRUE(matches("$HOME/*", odd / "a.txt"));
  EXPECT_FALSE(matches("$HOME/*", home / "a.txt"));
}

TEST_F(PathPatternTest, EveryVariableNamesItsFolder) {
  const fs::path base = resolved_path(dir.path());
  PathFolders all{
      .app_data = base / "appdata",
      .home = base / "home",
      .document = base / "docs",
      .download = base / "down",
      .resource = base / "res",
      .temp = base / "tmp",
  };
  struct Case {
    std::string_view variable;
    fs::path folder;
  };
  for (const Case& c : {Case{"$APPDATA", all.app_data}, Case{"$HOME", all.home},
                        Case{"$DOCUMENT", all.document}, Case{"$DOWNLOAD", all.download},
                        Case{"$RESOURCE", all.resource}, Case{"$TEMP", all.temp}}) {
    const auto pattern =
        PathPattern::parse(std::string(c.variable) + "/*", all, LeadingDot::literal);
    ASSERT_TRUE(pattern) << c.variable;
    EXPECT_TRUE(pattern->matches(c.folder / "file")) << c.variable;
    EXPECT_FALSE(pattern->matches(base / "other" / "file")) << c.variable;
  }
}

TEST_F(PathPatternTest, PatternsThatDoNotParse) {
  for (std::string_view text :
       {"/etc/*", "*", "", "$TEMPLATE/x", "$HOMEx", "$UNKNOWN/*", "$HOME/../x", "$HOME/./x"}) {
    const auto pattern = PathPattern::parse(text, folders, LeadingDot::literal);
    EXPECT_FALSE(pattern) << text;
    if (!pattern) {
      EXPECT_TRUE(pattern.error().starts_with("invalid path pattern `")) << text;
    }
  }
}

TEST_F(PathPatternTest, UnknownOrRootFoldersMatchNothing) {
  PathFolders none;  // every folder unknown
  const auto unknown = PathPattern::parse("$DOCUMENT/**", none, LeadingDot::wildcard);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->matches(home / "a.txt"));
  EXPECT_FALSE(unknown->matches("/"));

  PathFolders root;
  root.home = "/";
  const auto whole_disk = PathPattern::parse("$HOME/**", root, LeadingDot::wildcard);
  ASSERT_TRUE(whole_disk);
  EXPECT_FALSE(whole_disk->matches("/etc/passwd"));
  EXPECT_FALSE(whole_disk->matches(home / "a.txt"));

  PathFolders relative;
  relative.home = "relative/home";
  const auto relative_home = PathPattern::parse("$HOME/*", relative, LeadingDot::literal);
  ASSERT_TRUE(relative_home);
  EXPECT_FALSE(relative_home->matches(fs::current_path() / "relative" / "home" / "a"));
}

TEST(ConfigPathFolders, ReadFromTheEnvironment) {
  test::TempDir dir;
  test::ScopedEnv env;
  const fs::path base = resolved_path(dir.path());
  env.set("HOME", (base / "home").string());
  env.set("XDG_DATA_HOME", (base / "data").string());
  env.set("XDG_CONFIG_HOME", (base / "config").string());
  env.set("TMPDIR", (base / "tmp").string());
  fs::create_directories(base / "config");
  std::ofstream(base / "config" / "user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DOWNLOAD_DIR=\"/srv/downloads\"\n";

  const PathFolders folders = current_path_folders();
  EXPECT_EQ(folders.home, base / "home");
  EXPECT_EQ(folders.app_data, fs::path((base / "data" / build::identifier).string() + "/"));
  EXPECT_EQ(folders.document, base / "home" / "Dokumente");
  EXPECT_EQ(folders.download, fs::path("/srv/downloads"));
  EXPECT_EQ(folders.temp, base / "tmp");
  EXPECT_EQ(folders.resource.filename(), "velqo");
  EXPECT_TRUE(folders.resource.is_absolute());

  // Without user-dirs.dirs the desktop names no Documents or Downloads folder.
  fs::remove(base / "config" / "user-dirs.dirs");
  const PathFolders bare = current_path_folders();
  EXPECT_TRUE(bare.document.empty());
  EXPECT_TRUE(bare.download.empty());
}

}  // namespace
}  // namespace velqo::config
