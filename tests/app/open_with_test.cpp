#include "app/open_with.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/file_url.hpp"
#include "app_fixture.hpp"
#include "core/debug_text.hpp"

namespace velqo::app {
namespace {

using Paths = std::vector<std::string>;

TEST(FileArgs, CommandLineBecomesPaths) {
  struct Case {
    Paths args;
    Paths paths;
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/velqo", "--flag1", "-x", "/d/a.txt", "file:///d/b%20c.txt"},
       {"/d/a.txt", "/d/b c.txt"}},
      {{"/usr/bin/velqo"}, {}},
      {{}, {}},
      {{"/usr/bin/velqo", "--flag1", "--flag2"}, {}},
      // An empty argument is a path too.
      {{"/usr/bin/velqo", ""}, {""}},
      // A quote decoded from a file URL, a relative name and a web link are kept.
      {{"velqo", "file:///d/a%22b.txt", "notes.txt", "https://example.com/x"},
       {"/d/a\"b.txt", "notes.txt", "https://example.com/x"}},
      // The program's own path is dropped even when it looks like a file URL; "-" alone is
      // an option.
      {{"file:///usr/bin/velqo", "-", "/d/x"}, {"/d/x"}},
      // A file URL on another host names no local file and stays as written.
      {{"velqo", "file://server/share/a.txt"}, {"file://server/share/a.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::debug_list(c.args));
    EXPECT_EQ(collect_file_args(c.args), c.paths);
  }
}

TEST(FileArgs, FileUrlsAreReadAsTheUrlStandardReadsThem) {
  struct Case {
    std::string text;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"file:///d/b%20c.txt", "/d/b c.txt"},
      {"FILE:///d/a.txt", "/d/a.txt"},
      {"file://localhost/d/a.txt", "/d/a.txt"},
      {"file://LOCALHOST/d/a.txt", "/d/a.txt"},
      {"file://%6Cocalhost/d/a.txt", "/d/a.txt"},
      // Full-width letters map to "localhost" by the host rules.
      {"file://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD"
       "\x8F\xEF\xBD\x93\xEF\xBD\x94/a",
       "/a"},
      {"file://localhost./a", std::nullopt},
      {"file://example.com/a", std::nullopt},
      {"file://127.0.0.1/a", std::nullopt},
      // Fewer slashes, and backslashes, are still file URLs.
      {"file:/d/a.txt", "/d/a.txt"},
      {"file:d/a.txt", "/d/a.txt"},
      {"file:\\\\\\d\\a.txt", "/d/a.txt"},
      {"file:", "/"},
      {"file://", "/"},
      // Dot segments are resolved, %2e included; the path ends at a query or fragment.
      {"file:///d/./e/../a.txt", "/d/a.txt"},
      {"file:///d/%2e%2E/a.txt", "/a.txt"},
      {"file:///../../a", "/a"},
      {"file:///d/..", "/"},
      {"file:///d/a.txt?x=1#top", "/d/a.txt"},
      {"file:///d/a%23b.txt", "/d/a#b.txt"},
      // UTF-8 and raw bytes come back as they went in; bad escapes stay as they are.
      {"file:///d/%E6%96%87%E4%BB%B6.txt", "/d/文件.txt"},
      {"file:///d/文件.txt", "/d/文件.txt"},
      {"file:///d/100%.txt", "/d/100%.txt"},
      {"file:///d/%zz", "/d/%zz"},
      {"file:///d/%FF", "/d/\xFF"},
      // Surrounding blanks and controls go, tabs and line breaks inside go.
      {"  file:///d/a.txt\n", "/d/a.txt"},
      {"file:///d/a\t.t\nxt", "/d/a.txt"},
      // Drive letters are a path segment, not a host.
      {"file://C:/x", "/C:/x"},
      {"file:///C|/x", "/C:/x"},
      {"file:///C:/../..", "/C:/"},
      // Not file URLs.
      {"/d/a.txt", std::nullopt},
      {"C:\\docs\\a.txt", std::nullopt},
      {"https://example.com/a", std::nullopt},
      {"files:///a", std::nullopt},
      {"fi le:///a", std::nullopt},
      {"", std::nullopt},
      {"file", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::debug_quoted(c.text));
    EXPECT_EQ(file_url_path(c.text), c.path);
  }
}

TEST(FileArgs, OpenWithFilesScriptHoldsJsonStrings) {
  EXPECT_EQ(open_with_files_script({"/d/a.txt", "/d/b c.txt"}),
            R"(window.OPEN_WITH_FILES = ["/d/a.txt","/d/b c.txt"];)");
  EXPECT_EQ(open_with_files_script({"C:\\a\\b.txt"}),
            R"(window.OPEN_WITH_FILES = ["C:\\a\\b.txt"];)");
  EXPECT_EQ(open_with_files_script({"/d/a\"b.txt", ""}),
            R"(window.OPEN_WITH_FILES = ["/d/a\"b.txt",""];)");
  // A line break or another control character cannot end the string early.
  EXPECT_EQ(open_with_files_script({"/d/a\nb\x01"}),
            R"(window.OPEN_WITH_FILES = ["/d/a\nb\u0001"];)");
  EXPECT_EQ(open_with_files_script({"/d/\xFF"}), "window.OPEN_WITH_FILES = [\"/d/\xEF\xBF\xBD\"];");
  EXPECT_EQ(open_with_files_script({}), "window.OPEN_WITH_FILES = [];");
}

TEST(FileArgs, DebugForms) {
  EXPECT_EQ(core::debug_quoted("C:\\a\\b.txt"), R"("C:\\a\\b.txt")");
  EXPECT_EQ(core::debug_quoted("say \"hi\"\n\t\r"), R"("say \"hi\"\n\t\r")");
  EXPECT_EQ(core::debug_quoted(std::string("a\0b\x1b\x7f", 5)), R"("a\0b\u{1b}\u{7f}")");
  EXPECT_EQ(core::debug_quoted("\xC2\x85 文 \xFF"), R"("\u{85} 文 \xff")");
  EXPECT_EQ(core::debug_optional(std::nullopt), "None");
  EXPECT_EQ(core::debug_optional("Open"), R"(Some("Open"))");
  EXPECT_EQ(core::debug_list({}), "[]");
  EXPECT_EQ(core::debug_list({"/d/a.txt", "/d/b c.txt"}), R"(["/d/a.txt", "/d/b c.txt"])");
}

class OpenWith : public test::AppFixture {};

TEST_F(OpenWith, FilesAreAllowedInBothScopesWithTheirLines) {
  shell.fail_next("allow_file_in_asset_scope", "scope is full");
  std::string err;
  const std::string out = test::captured_stdout([&] {
    err = test::captured_stderr([&] { allow_files_in_scopes(shell, {"/d/a\\b.txt", "", "/d/c"}); });
  });
  EXPECT_EQ(out,
            "Allowed file in fs_scope: \"/d/a\\\\b.txt\"\n"
            "Allowed file in fs_scope: \"\"\n"
            "Allowed file in asset_protocol_scope: \"\"\n"
            "Allowed file in fs_scope: \"/d/c\"\n"
            "Allowed file in asset_protocol_scope: \"/d/c\"\n");
  EXPECT_EQ(err, "Failed to allow file in asset_protocol_scope: scope is full\n");
  EXPECT_TRUE(shell.is_allowed_in_fs_scope("/d/a\\b.txt"));
  EXPECT_FALSE(shell.is_allowed_in_asset_scope("/d/a\\b.txt"));
  EXPECT_TRUE(shell.is_allowed_in_asset_scope("/d/c"));
}

TEST_F(OpenWith, WindowReadyHandlersSetThePageGlobals) {
  const std::string out = test::captured_stdout([&] {
    inject_open_with_files(shell, {"/d/a.txt"});
    inject_open_with_files(shell, {"/d/a.txt"});
    on_window_ready_cli(shell);
  });
  EXPECT_EQ(out,
            "Window is ready, proceeding to handle files.\n"
            "Window is ready, proceeding to handle files.\n");
  using platform::EvaluatedScript;
  EXPECT_EQ(shell.scripts(), (std::vector<EvaluatedScript>{
                                 {"main", R"(window.OPEN_WITH_FILES = ["/d/a.txt"];)"},
                                 {"main", R"(window.OPEN_WITH_FILES = ["/d/a.txt"];)"},
                                 {"main", "window.__VELQO_CLI_ACCESS = true;"},
                                 {"main", "window.IS_ROUNDED = true;"},
                             }));
}

TEST_F(OpenWith, ScriptFailuresAreReported) {
  shell.fail_next("eval", "page gone");
  std::string err;
  (void)test::captured_stdout(
      [&] { err = test::captured_stderr([&] { inject_open_with_files(shell, {"/d/a.txt"}); }); });
  EXPECT_EQ(err, "Failed to set open files variable: page gone\n");

  // Without the first global the rounded-corner one is not tried.
  shell.fail_next("eval", "page gone");
  err = test::captured_stderr([&] { on_window_ready_cli(shell); });
  EXPECT_EQ(err, "Failed to set cli access config: page gone\n");

  shell.fail_next("eval", "page gone");
  err = test::captured_stderr([&] { set_is_rounded(shell, Corners::square); });
  EXPECT_EQ(err, "Failed to set IS_ROUNDED variable: page gone\n");
  set_is_rounded(shell, Corners::square);
  EXPECT_EQ(shell.scripts(),
            (std::vector<platform::EvaluatedScript>{{"main", "window.IS_ROUNDED = false;"}}));
}

}  // namespace
}  // namespace velqo::app
