#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/autostart.hpp"
#include "platform/deep_link.hpp"
#include "platform/desktop_entry.hpp"
#include "support/scoped_env.hpp"

namespace velqo::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class DesktopFiles : public ::testing::Test {
 protected:
  DesktopFiles() {
    env.set("HOME", home.path().string());
    env.set("XDG_DATA_HOME", (home.path() / "data").string());
    env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
  }
  test::TempDir home;
  test::ScopedEnv env;
};

TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscaped) {
  struct Case {
    std::string argument;
    std::string exec;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/velqo", R"("/usr/bin/velqo")"},
      {"--flag1", R"("--flag1")"},
      {"/opt/My Apps/velqo", R"("/opt/My Apps/velqo")"},
      // ", `, $ and \ are escaped for the quoting, then every backslash once more for the value.
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a`b$c", R"("/a\\`b\\$c")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/velqo", R"("/100%%/velqo")"},
      {"/文件/velqo", R"("/文件/velqo")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    auto exec = desktop_entry::exec_argument(c.argument);
    ASSERT_TRUE(exec);
    EXPECT_EQ(*exec, c.exec);
  }
  EXPECT_FALSE(desktop_entry::exec_argument("/a\nb"));
  EXPECT_EQ(*desktop_entry::exec_line("/usr/bin/velqo", {"--flag1", "--flag2"}),
            R"("/usr/bin/velqo" "--flag1" "--flag2")");
  EXPECT_EQ(desktop_entry::escape_value(" Velqo\\\n"), "\\sVelqo\\\\\\n");
}

TEST(DesktopEntry, SettingAValueKeepsTheRest) {
  const std::string key = "x-scheme-handler/velqo";
  struct Case {
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"", "[Default Applications]\nx-scheme-handler/velqo=v.desktop;\n"},
      {"[Added Associations]\ntext/plain=gedit.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/velqo=v.desktop;\n"},
      {"# mine\n[Default Applications]\ntext/html=firefox.desktop;\nx-scheme-handler/velqo = "
       "old.desktop;\n\n[Other]\na=b\n",
       "# mine\n[Default Applications]\ntext/html=firefox.desktop;\nx-scheme-handler/velqo="
       "v.desktop;\n\n[Other]\na=b\n"},
      {"[Default Applications]\ntext/html=firefox.desktop;\n\n[Other]\na=b\n",
       "[Default Applications]\ntext/html=firefox.desktop;\nx-scheme-handler/velqo=v.desktop;\n\n"
       "[Other]\na=b\n"},
      // The same key in another group is not ours to change.
      {"[Other]\nx-scheme-handler/velqo=keep.desktop;\n",
       "[Other]\nx-scheme-handler/velqo=keep.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/velqo=v.desktop;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    const std::string after =
        desktop_entry::set_value(c.before, "Default Applications", key, "v.desktop;");
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(desktop_entry::find_value(after, "Default Applications", key), "v.desktop;");
  }
}

TEST_F(DesktopFiles, DeepLinkMakesTheProgramTheSchemeHandler) {
  write(home.path() / "config" / "mimeapps.list",
        "[Default "
        "Applications]\ntext/html=firefox.desktop;\nx-scheme-handler/velqo=other.desktop;\n");
  DeepLink link({"velqo-handler.desktop", "Velqo", "/opt/Velqo App/velqo"});
  EXPECT_FALSE(link.is_registered("velqo"));
  ASSERT_TRUE(link.register_scheme("velqo"));
  ASSERT_TRUE(link.register_scheme("velqo-dev"));
  ASSERT_TRUE(link.register_scheme("velqo"));  // again: nothing doubles

  const fs::path entry = home.path() / "data" / "applications" / "velqo-handler.desktop";
  EXPECT_EQ(link.entry_path(), entry);
  EXPECT_EQ(read(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velqo\n"
            "Icon=velqo\n"
            "Exec=\"/opt/Velqo App/velqo\" %u\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/velqo;x-scheme-handler/velqo-dev;\n");
  EXPECT_EQ(read(home.path() / "config" / "mimeapps.list"),
            "[Default Applications]\ntext/html=firefox.desktop;\n"
            "x-scheme-handler/velqo=velqo-handler.desktop;\n"
            "x-scheme-handler/velqo-dev=velqo-handler.desktop;\n");
  EXPECT_TRUE(link.is_registered("velqo"));
  EXPECT_TRUE(link.is_registered("velqo-dev"));
  EXPECT_FALSE(link.is_registered("other"));
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(DesktopFiles, DeepLinkRefusals) {
  DeepLink link({"velqo-handler.desktop", "Velqo", "/usr/bin/velqo"});
  for (std::string scheme : {"", "1velqo", "bad scheme", "velqo\nExec=evil", "velqo:"}) {
    SCOPED_TRACE(scheme);
    auto result = link.register_scheme(scheme);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "invalid URL scheme \"" + scheme + "\"");
  }
  EXPECT_FALSE(fs::exists(link.entry_path()));
  // A file where the folder should be.
  write(home.path() / "data" / "applications", "not a folder");
  EXPECT_FALSE(link.register_scheme("velqo"));
  EXPECT_FALSE(link.is_registered("velqo"));
}

TEST_F(DesktopFiles, AutostartEntry) {
  Autostart autostart({"Velqo", "/usr/bin/velqo", {"--flag1", "--flag2"}});
  const fs::path entry = home.path() / "config" / "autostart" / "Velqo.desktop";
  EXPECT_EQ(autostart.entry_path(), entry);
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled());
  EXPECT_EQ(read(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velqo\n"
            "Icon=velqo\n"
            "Exec=\"/usr/bin/velqo\" \"--flag1\" \"--flag2\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // Switched off by the desktop's settings.
  write(entry, "[Desktop Entry]\nExec=velqo\nX-GNOME-Autostart-enabled=false\n");
  EXPECT_FALSE(autostart.is_enabled());
  write(entry, "[Desktop Entry]\nExec=velqo\nHidden=true\n");
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled());
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_TRUE(autostart.disable());
}

}  // namespace
}  // namespace velqo::platform
