#include "core/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "support/scoped_env.hpp"

namespace velqo::core::paths {
namespace {
namespace fs = std::filesystem;

// Every test runs under a fresh HOME with the XDG variables removed.
class PathsTest : public testing::Test {
 protected:
  PathsTest() {
    m_env.set("HOME", m_home.path().string());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "TMPDIR"}) {
      m_env.unset(name);
    }
  }

  [[nodiscard]] fs::path home() const { return m_home.path(); }

  test::TempDir m_home;
  test::ScopedEnv m_env;
};

struct XdgCase {
  const char* variable;
  fs::path (*get)();
  const char* default_below_home;
};

class XdgFolders : public PathsTest, public testing::WithParamInterface<XdgCase> {};

TEST_P(XdgFolders, DefaultAbsoluteAndRelativeValues) {
  const auto& c = GetParam();
  EXPECT_EQ(c.get(), home() / c.default_below_home);

  m_env.set(c.variable, "/somewhere/else");
  EXPECT_EQ(c.get(), fs::path("/somewhere/else"));

  // Relative values are not valid XDG folders and fall back to the default.
  m_env.set(c.variable, "relative/folder");
  EXPECT_EQ(c.get(), home() / c.default_below_home);

  m_env.set(c.variable, "");
  EXPECT_EQ(c.get(), home() / c.default_below_home);
}

INSTANTIATE_TEST_SUITE_P(Bases, XdgFolders,
                         testing::Values(XdgCase{"XDG_DATA_HOME", &data_home, ".local/share"},
                                         XdgCase{"XDG_CONFIG_HOME", &config_home, ".config"},
                                         XdgCase{"XDG_STATE_HOME", &state_home, ".local/state"},
                                         XdgCase{"XDG_CACHE_HOME", &cache_home, ".cache"}));

TEST_F(PathsTest, HomeFallsBackToThePasswordEntry) {
  EXPECT_EQ(paths::home(), home());
  m_env.unset("HOME");
  const passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(paths::home(), fs::path(entry->pw_dir));
}

TEST_F(PathsTest, ProductFolders) {
  const std::string identifier(build::identifier);
  EXPECT_EQ(user_data_path(), (home() / ".local/share" / identifier).string() + "/");
  EXPECT_EQ(product_data_dir(), home() / ".local/share/Velqo");
  EXPECT_EQ(device_id_dir(), home() / ".local/state/Velqo");
  EXPECT_EQ(log_dir(), home() / ".local/state" / identifier / "logs");

  m_env.set("XDG_DATA_HOME", "/data/");
  m_env.set("XDG_STATE_HOME", "/state");
  // One trailing "/" whether or not the variable ends with one.
  EXPECT_EQ(user_data_path(), "/data/" + identifier + "/");
  EXPECT_EQ(product_data_dir(), fs::path("/data/Velqo"));
  EXPECT_EQ(device_id_dir(), fs::path("/state/Velqo"));
  EXPECT_EQ(log_dir(), fs::path("/state") / identifier / "logs");
}

TEST_F(PathsTest, UserDataPathReplacesBytesThatAreNotUtf8) {
  m_env.set("XDG_DATA_HOME", "/d\xff\xe4\xb8/\xe4\xb8\xad");
  EXPECT_EQ(user_data_path(),
            "/d\xEF\xBF\xBD\xEF\xBF\xBD/\xe4\xb8\xad/" + std::string(build::identifier) + "/");
}

TEST_F(PathsTest, TempDirIsAPrivateFolderOfOurs) {
  auto dir = temp_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  EXPECT_EQ(*dir, home() / ".cache/Velqo/tmp");
  EXPECT_NE(*dir, fs::path("/tmp"));
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(PathsTest, TempDirTightensLoosePermissions) {
  const fs::path dir = home() / ".cache/Velqo/tmp";
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0777);
  ASSERT_TRUE(temp_dir().has_value());
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PathsTest, TempDirRefusesASymbolicLink) {
  fs::create_directories(home() / ".cache/Velqo");
  fs::create_directory_symlink("/tmp", home() / ".cache/Velqo/tmp");
  EXPECT_FALSE(temp_dir().has_value());
}

TEST_F(PathsTest, TempDirHonoursTmpdir) {
  m_env.set("TMPDIR", "/var/tmp/mine");
  EXPECT_EQ(temp_dir().value(), fs::path("/var/tmp/mine"));
}

TEST_F(PathsTest, RuntimeDir) {
  m_env.set("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(runtime_dir().value(), fs::path("/run/user/4242"));

  m_env.unset("XDG_RUNTIME_DIR");
  auto dir = runtime_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  EXPECT_EQ(dir->parent_path().parent_path(), home() / ".cache");
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace velqo::core::paths
