#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "core/json_write.hpp"
#include "plugin_fixture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::plugins {
namespace {

namespace fs = std::filesystem;

class PathTest : public test::PluginFixture {
 protected:
  platform::CallAnswer path_call(std::string_view command, std::string_view args) {
    return call("plugin:path|" + std::string(command), args);
  }
};

TEST_F(PathTest, TextWork) {
  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view answer;
  };
  const Case cases[] = {
      {"basename", R"({"path":"/a/b/c.txt"})", R"("c.txt")"},
      {"basename", R"({"path":"/a/b/"})", R"("b")"},
      {"basename", R"({"path":"c"})", R"("c")"},
      {"basename", R"({"path":"/"})", R"("")"},
      {"basename", R"({"path":"/a/c.txt","ext":".txt"})", R"("c")"},
      {"basename", R"({"path":"/a/c.txt","ext":".md"})", R"("c.txt")"},
      {"basename", R"({"path":"/a/.txt","ext":".txt"})", R"(".txt")"},
      {"dirname", R"({"path":"/a/b/c.txt"})", R"("/a/b")"},
      {"dirname", R"({"path":"/a/b/"})", R"("/a")"},
      {"dirname", R"({"path":"/a"})", R"("/")"},
      {"dirname", R"({"path":"/"})", R"("/")"},
      {"dirname", R"({"path":"a"})", R"(".")"},
      {"dirname", R"({"path":"a/b"})", R"("a")"},
      {"extname", R"({"path":"/a/b.tar.gz"})", R"("gz")"},
      {"extname", R"({"path":"/a/b.txt/"})", R"("txt")"},
      {"extname", R"({"path":"/a/.bashrc"})", R"("")"},
      {"extname", R"({"path":"/a.d/b"})", R"("")"},
      {"is_absolute", R"({"path":"/a"})", "true"},
      {"is_absolute", R"({"path":"a/b"})", "false"},
      {"is_absolute", R"({"path":""})", "false"},
      {"join", R"({"paths":["/a","b","../c"]})", R"("/a/c")"},
      {"join", R"({"paths":["a","","b/"]})", R"("a/b")"},
      {"join", R"({"paths":["/a","/b"]})", R"("/a/b")"},
      {"join", R"({"paths":[]})", R"(".")"},
      {"normalize", R"({"path":"/a//b/./c/.."})", R"("/a/b")"},
      {"normalize", R"({"path":"../a/../../b"})", R"("../../b")"},
      {"normalize", R"({"path":"/../a"})", R"("/a")"},
      {"normalize", R"({"path":"a/.."})", R"(".")"},
      {"normalize", R"({"path":""})", R"(".")"},
      {"resolve", R"({"paths":["/a","b","/c","d/../e"]})", R"("/c/e")"},
      {"resolve", R"({"paths":["/a/b/",".."]})", R"("/a")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_call(c.command, c.args), resolved(std::string(c.answer)))
        << c.command << " " << c.args;
  }
}

TEST_F(PathTest, ResolveStartsAtTheWorkingFolder) {
  const std::string working = fs::current_path().lexically_normal().native();
  EXPECT_EQ(path_call("resolve", R"({"paths":["x","y"]})"),
            resolved(core::json::quote(working + "/x/y")));
  EXPECT_EQ(path_call("resolve", R"({"paths":[]})"), resolved(core::json::quote(working)));
}

TEST_F(PathTest, MalformedArguments) {
  EXPECT_EQ(path_call("join", R"({"paths":"/a"})"),
            rejected("invalid args `paths` for command `plugin:path|join`: invalid type: string "
                     "\"/a\", expected a sequence"));
  EXPECT_EQ(path_call("basename", "{}"),
            rejected("invalid args `path` for command `plugin:path|basename`: command "
                     "plugin:path|basename missing required key path"));
}

// The base directories under a home folder of their own, with every XDG variable pointed at it.
class BaseDirectoryTest : public PathTest {
 protected:
  BaseDirectoryTest() {
    home = dir.path() / "home";
    env.set("HOME", home.native());
    env.set("XDG_CONFIG_HOME", (home / "config").native());
    env.set("XDG_DATA_HOME", (home / "data").native());
    env.set("XDG_CACHE_HOME", (home / "cache").native());
    env.set("XDG_STATE_HOME", (home / "state").native());
    env.set("XDG_RUNTIME_DIR", (dir.path() / "run").native());
    env.set("XDG_BIN_HOME", (home / "bin").native());
    env.set("TMPDIR", (dir.path() / "tmp").native());
    fs::create_directories(home / "config");
    // Every desktop folder but the videos one.
    std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                         "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                                                         "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                                         "XDG_MUSIC_DIR=\"$HOME/Music\"\n"
                                                         "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n"
                                                         "XDG_PUBLICSHARE_DIR=\"$HOME/Public\"\n"
                                                         "XDG_TEMPLATES_DIR=\"$HOME/Templates\"\n";
  }

  platform::CallAnswer directory(std::string_view directory, std::string_view more = "") {
    return path_call("resolve_directory",
                     "{\"directory\":" + std::string(directory) + std::string(more) + "}");
  }

  test::TempDir dir;
  test::ScopedEnv env;
  fs::path home;
};

TEST_F(BaseDirectoryTest, EveryBaseDirectoryByNumberAndName) {
  const std::string id(build::identifier);
  struct Case {
    std::string_view name;
    fs::path folder;
  };
  // In the order of their numbers, from 1.
  const Case cases[] = {
      {"audio", home / "Music"},
      {"cache", home / "cache"},
      {"config", home / "config"},
      {"data", home / "data"},
      {"localData", home / "data"},
      {"document", home / "Documents"},
      {"download", home / "Downloads"},
      {"picture", home / "Pictures"},
      {"public", home / "Public"},
      {"video", {}},
      {"resource", {}},
      {"temp", dir.path() / "tmp"},
      {"appConfig", home / "config" / id},
      {"appData", home / "data" / id},
      {"appLocalData", home / "data" / id},
      {"appCache", home / "cache" / id},
      {"appLog", home / "state" / id / "logs"},
      {"desktop", home / "Schreibtisch"},
      {"executable", home / "bin"},
      {"font", home / "data" / "fonts"},
      {"home", home},
      {"runtime", dir.path() / "run"},
      {"template", home / "Templates"},
  };
  int number = 0;
  for (const Case& c : cases) {
    ++number;
    const platform::CallAnswer by_number = directory(std::to_string(number));
    EXPECT_EQ(directory(core::json::quote(c.name)), by_number) << c.name;
    if (c.name == "video") {
      EXPECT_EQ(by_number, rejected("the video folder is not known on this system"));
    } else if (c.name == "resource") {
      // share/velqo beside the folder of the executable.
      const fs::path program = fs::read_symlink("/proc/self/exe");
      EXPECT_EQ(by_number,
                resolved(core::json::quote(
                    (program.parent_path().parent_path() / "share" / "velqo").native())));
    } else {
      EXPECT_EQ(by_number, resolved(core::json::quote(c.folder.lexically_normal().native())))
          << c.name;
    }
  }
}

TEST_F(BaseDirectoryTest, PathBelowTheBaseDirectory) {
  EXPECT_EQ(directory("21", R"(,"path":"notes/./today.txt")"),
            resolved(core::json::quote((home / "notes" / "today.txt").native())));
  EXPECT_EQ(directory(R"("appData")", R"(,"path":"db.sqlite")"),
            resolved(core::json::quote(
                (home / "data" / std::string(build::identifier) / "db.sqlite").native())));
  EXPECT_EQ(directory("21", R"(,"path":"/etc/passwd")"),
            rejected("path must be relative to the home folder: /etc/passwd"));
}

TEST_F(BaseDirectoryTest, UnknownBaseDirectories) {
  const std::string prefix =
      "invalid args `directory` for command `plugin:path|resolve_directory`: unknown base "
      "directory ";
  const std::string suffix = ", expected a number from 1 to 23 or its name";
  EXPECT_EQ(directory("0"), rejected(prefix + "integer `0`" + suffix));
  EXPECT_EQ(directory("24"), rejected(prefix + "integer `24`" + suffix));
  EXPECT_EQ(directory(R"("Home")"), rejected(prefix + "string \"Home\"" + suffix));
  EXPECT_EQ(directory("null"), rejected(prefix + "null" + suffix));
}

}  // namespace
}  // namespace velqo::plugins
