#include "core/known_folders.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.hpp"

namespace velqo::core {
namespace {

namespace fs = std::filesystem;

TEST(KnownFolders, UserDirsFile) {
  const fs::path home = "/home/u";
  const std::string text =
      "# This file is written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n"
      "XDG_DOCUMENTS_DIR=\"/data/docs/\"\n"
      "XDG_MUSIC_DIR=\"$HOME\"\n"
      "XDG_PICTURES_DIR=relative/pics\n"
      "XDG_VIDEOS_DIR=\"Videos\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/My \\\"Templates\\\"\"\n"
      "XDG_PUBLICSHARE_DIR=\"$HOMEX/Public\"\n";
  struct Case {
    UserFolder folder;
    std::optional<fs::path> path;
  };
  const std::vector<Case> cases = {
      {UserFolder::desktop, "/home/u/Desktop"},
      {UserFolder::download, "/home/u/下载"},
      {UserFolder::documents, "/data/docs"},
      {UserFolder::music, "/home/u"},
      {UserFolder::pictures, std::nullopt},
      {UserFolder::videos, std::nullopt},
      {UserFolder::templates, "/home/u/My \"Templates\""},
      {UserFolder::public_share, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.folder));
    EXPECT_EQ(parse_user_dirs(text, c.folder, home), c.path);
  }
}

TEST(KnownFolders, FromTheUsersConfiguration) {
  test::TempDir home;
  test::ScopedEnv env;
  env.set("HOME", home.path().string());
  env.set("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  // Without the file only the desktop has a default.
  EXPECT_EQ(user_folder(UserFolder::desktop), home.path() / "Desktop");
  EXPECT_EQ(user_folder(UserFolder::documents), std::nullopt);

  fs::create_directories(home.path() / "cfg");
  std::ofstream(home.path() / "cfg" / "user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  EXPECT_EQ(user_folder(UserFolder::documents), home.path() / "Dokumente");
  EXPECT_EQ(user_folder(UserFolder::desktop), home.path() / "Schreibtisch");
  EXPECT_EQ(user_folder(UserFolder::download), std::nullopt);
}

}  // namespace
}  // namespace velqo::core
