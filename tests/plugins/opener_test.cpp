// The opener commands: URLs pass the "opener" scope and paths the fs plugin's reach, then xdg-open
// (a recording stand-in on PATH) is really started with the URL or path as its one argument, or
// the installed application that the page names is launched through its desktop entry. Every
// program that the page may try instead is a recording stand-in too, so that a refusal is seen to
// start nothing.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/path_pattern.hpp"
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

// A home folder of its own (the fs plugin's reach), with no installed application but those
// that a test adds.
class OpenerCommands : public PluginFixture {
 protected:
  OpenerCommands() : home(config::resolved_path(folder.path()) / "home") {
    fs::create_directories(home);
    env.set("HOME", home.string());
    env.set("XDG_CONFIG_HOME", (home / ".config").string());
    fs::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
  }

  test::TempDir folder;
  test::ScopedEnv env;
  fs::path home;
  test::FakePrograms programs;
  test::FakeApplications applications;
};

// Programs that run the file they are handed, or a command line made from their arguments.
constexpr const char* kRunners[] = {"ld.so",     "ld-linux-x86-64.so.2",
                                    "unshare",   "strace",
                                    "setsid",    "systemd-cat",
                                    "ssh-agent", "dbus-run-session",
                                    "nohup",     "env",
                                    "sh",        "python3.11",
                                    "md5sum",    "my-browser"};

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

std::string not_an_application(std::string_view with) {
  return "cannot open with " + std::string(with) +
         ": not an installed application (name a desktop entry, or the program that one runs)";
}

TEST_F(OpenerCommands, WithMustNameAnInstalledApplication) {
  for (const char* runner : kRunners) programs.add(runner);
  applications.add("viewer.desktop", (programs.folder() / "viewer").string() + " %u");
  applications.add("hidden.desktop", "hidden %u", "Hidden=true\n");
  applications.add("system/hidden.desktop", "hidden %u");  // hidden by the user's entry
  applications.add("not-installed.desktop", "gone %u", "TryExec=no-such-program\n");
  fs::create_directories(home / "Documents");
  std::ofstream(home / "Documents" / "notes.desktop") << "[Desktop Entry]\nExec=ld.so %u\n";
  std::vector<std::string> refused(std::begin(kRunners), std::end(kRunners));
  for (const std::string& with : std::vector<std::string>{
           "/bin/sh", "../my-browser", (programs.folder() / "ld.so").string(), "-x", "my browser",
           "", "no-such-program", "viewer.desktop.desktop", "Viewer", "viewer.", "hidden",
           "hidden.desktop", "not-installed", "gone", "Documents-notes",
           (home / "Documents" / "notes.desktop").string(),
           (programs.folder() / "viewer").string() + "2", "/viewer"}) {
    refused.push_back(with);
  }
  for (const std::string& with : refused) {
    EXPECT_EQ(call("plugin:opener|open_url", args_of("url", "https://example.com/", with)),
              rejected(not_an_application(with)))
        << with;
  }
  EXPECT_TRUE(programs.lines().empty());
}

TEST_F(OpenerCommands, AnInstalledApplicationIsLaunchedThroughItsEntry) {
  // The viewer lives outside PATH; the browser is found on PATH by its entry's bare Exec.
  const fs::path viewer = folder.path() / "viewer";
  programs.add_at(viewer);
  programs.add("browser");
  applications.add("viewer.desktop", viewer.string() + " --entry %f");
  applications.add("org.example.Browser.desktop", "browser --entry %u");
  applications.add("vendor/tool.desktop", "browser --vendor-tool %u");
  applications.add("system/system-app.desktop", "browser --system %U");
  const fs::path file = home / "report one.pdf";
  std::ofstream(file) << "pdf";
  const std::string url = "https://example.com/a?b=1";

  const struct {
    const char* command;
    std::string with;
    std::string expected;  // the line the entry's program records
  } cases[] = {
      {"open_path", "viewer", "viewer --entry " + file.string()},
      {"open_path", "viewer.desktop", "viewer --entry " + file.string()},
      {"open_path", viewer.string(), "viewer --entry " + file.string()},
      // GIO hands a local file to %u as its path.
      {"open_path", "org.example.Browser", "browser --entry " + file.string()},
      {"open_url", "org.example.Browser.desktop", "browser --entry " + url},
      {"open_url", "browser", "browser --entry " + url},  // the first entry, by ID, that runs it
      {"open_url", (programs.folder() / "browser").string(), "browser --entry " + url},
      {"open_url", "vendor-tool", "browser --vendor-tool " + url},
      {"open_url", "system-app", "browser --system " + url},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const std::string args = std::string_view(c.command) == "open_path"
                                 ? args_of("path", file.string(), c.with)
                                 : args_of("url", url, c.with);
    EXPECT_EQ(call("plugin:opener|" + std::string(c.command), args), resolved("null")) << c.with;
    expected.push_back(c.expected);
    // One at a time: the entry's program runs apart from the call, so the order is only kept
    // when each has written its line before the next starts.
    EXPECT_EQ(programs.wait_for(expected.size()), expected) << c.with;
  }
}

TEST_F(OpenerCommands, PathsOutsideTheFsReachAreRefusedAndNothingRuns) {
  for (const char* runner : kRunners) programs.add(runner);
  // The attack: the page writes a program into the home folder, then asks the opener to run it.
  const fs::path payload = home / "payload";
  ASSERT_EQ(call("plugin:fs|write_file", R"({"path": )" + core::json::quote(payload.string()) +
                                             R"(, "data": [127, 69, 76, 70, 2, 1, 1]})"),
            resolved("null"));
  for (const char* runner : kRunners) {
    EXPECT_EQ(call("plugin:opener|open_path", args_of("path", payload.string(), runner)),
              rejected(not_an_application(runner)))
        << runner;
  }

  fs::create_directories(home / ".ssh");
  std::ofstream(home / ".ssh" / "id_rsa") << "key";
  fs::create_directories(home / "deep" / "er");
  std::ofstream(home / "deep" / "er" / "file") << "x";
  fs::create_symlink("/etc/passwd", home / "passwd-link");
  for (const std::string& path :
       {std::string("/etc/shadow"), std::string("/etc/passwd"), (home / ".ssh/id_rsa").string(),
        (home / "deep/er/file").string(), (home / "passwd-link").string(),
        (home / "../home/.ssh/id_rsa").string(), std::string("/proc/self/exe")}) {
    for (const std::optional<std::string>& with :
         {std::optional<std::string>(), std::optional<std::string>("md5sum")}) {
      EXPECT_EQ(call("plugin:opener|open_path", args_of("path", path, with)),
                rejected("forbidden path: " + path))
          << path;
    }
    EXPECT_EQ(
        call("plugin:opener|reveal_item_in_dir", R"({"paths": [)" + core::json::quote(path) + "]}"),
        rejected("forbidden path: " + path))
        << path;
  }
  EXPECT_TRUE(programs.lines().empty());
}

TEST_F(OpenerCommands, OpenPathNeedsAnAbsolutePathThatExists) {
  const fs::path file = home / "report.pdf";
  std::ofstream(file) << "pdf";
  EXPECT_EQ(call("plugin:opener|open_path", args_of("path", "report.pdf")),
            rejected("path must be absolute: report.pdf"));
  EXPECT_EQ(call("plugin:opener|open_path", args_of("path", (home / "missing.pdf").string())),
            rejected("cannot open " + (home / "missing.pdf").string() +
                     ": No such file or directory (os error 2)"));
  EXPECT_TRUE(programs.lines().empty());

  EXPECT_EQ(call("plugin:opener|open_path", args_of("path", file.string())), resolved("null"));
  EXPECT_EQ(programs.wait_for(1), (std::vector<std::string>{"xdg-open " + file.string()}));
}

TEST_F(OpenerCommands, RevealOpensEachContainingFolderOnce) {
  fs::create_directory(home / "Documents");
  const fs::path a = home / "a.txt";
  const fs::path b = home / "b.txt";
  const fs::path c = home / "Documents" / "c.txt";
  for (const fs::path& file : {a, b, c}) std::ofstream(file) << "x";

  const std::string args = R"({"paths": [)" + core::json::quote(a.string()) + ", " +
                           core::json::quote(c.string()) + ", " + core::json::quote(b.string()) +
                           "]}";
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", args), resolved("null"));
  const std::vector<std::string> expected = {"xdg-open " + home.string(),
                                             "xdg-open " + (home / "Documents").string()};
  EXPECT_EQ(programs.wait_for(2), expected);

  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", R"({"paths": []})"),
            rejected("no paths to reveal"));
}

}  // namespace
}  // namespace velqo::plugins
