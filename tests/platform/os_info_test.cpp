#include "platform/os_info.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "support/scoped_env.hpp"

namespace velqo::platform {
namespace {

TEST(OsInfo, VersionFromOsRelease) {
  struct Case {
    std::string text;
    std::optional<OsVersion> version;
  };
  const std::vector<Case> cases = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n",
       OsVersion{12, 0, 0}},
      {"NAME=Ubuntu\nVERSION_ID=\"22.04\"\n", OsVersion{22, 4, 0}},
      {"VERSION_ID=3.19.1\n", OsVersion{3, 19, 1}},
      {"VERSION_ID='39'\n", OsVersion{39, 0, 0}},
      {"  VERSION_ID=\"15.5\"  \r\n", OsVersion{15, 5, 0}},
      // The last assignment counts, as when a shell reads the file.
      {"VERSION_ID=1\nVERSION_ID=2.1\n", OsVersion{2, 1, 0}},
      // Anything that is not one to three numbers.
      {"ID=arch\nBUILD_ID=rolling\n", std::nullopt},
      {"VERSION_ID=rolling\n", std::nullopt},
      {"VERSION_ID=\"\"\n", std::nullopt},
      {"VERSION_ID=1.2.3.4\n", std::nullopt},
      {"VERSION_ID=1..2\n", std::nullopt},
      {"VERSION_ID=12a\n", std::nullopt},
      {"VERSION_ID=-1\n", std::nullopt},
      {"VERSION_ID=\"12\n", std::nullopt},
      {"VERSION_ID=99999999999999999999\n", std::nullopt},
      {"#VERSION_ID=12\nMY_VERSION_ID=12\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_os_release_version(c.text), c.version);
  }
}

TEST(OsInfo, RenderedVersion) {
  EXPECT_EQ(os_version_text(OsVersion{12, 0, 0}), "12.0.0");
  EXPECT_EQ(os_version_text(OsVersion{22, 4, 1}), "22.4.1");
  EXPECT_EQ(os_version_text(std::nullopt), "Unknown");
  EXPECT_EQ(os_type_name, "Linux");
}

TEST(OsInfo, FirstReadableFileCounts) {
  test::TempDir dir;
  const auto missing = dir.path() / "etc-os-release";
  const auto usr = dir.path() / "usr-os-release";
  std::ofstream(usr) << "VERSION_ID=\"11\"\n";
  const std::array files{missing, usr};
  EXPECT_EQ(read_os_version(files), (OsVersion{11, 0, 0}));
  std::ofstream(missing) << "ID=arch\n";
  EXPECT_EQ(read_os_version(files), std::nullopt);
  const std::array none{dir.path() / "a", dir.path() / "b"};
  EXPECT_EQ(read_os_version(none), std::nullopt);
}

}  // namespace
}  // namespace velqo::platform
