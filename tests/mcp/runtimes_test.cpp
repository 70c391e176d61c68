#include "mcp/runtimes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/process.hpp"
#include "mcp/archive_maker.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::mcp {
namespace {

namespace fs = std::filesystem;

TEST(PlatformKey, FollowsTheKeyRule) {
  const struct {
    PlatformInfo info;
    const char* key;
    const char* uv;  // answer, or the rejection
    const char* bun;
  } cases[] = {
      {{"windows", "x86_64", false, false},
       "win32-x64",
       "uv-x86_64-pc-windows-msvc.zip",
       "bun-windows-x64.zip"},
      {{"windows", "x86_64", false, true},
       "win32-x64-baseline",
       "Cannot find UV package for platform win32-x64-baseline",
       "bun-windows-x64-baseline.zip"},
      {{"windows", "aarch64", false, false},
       "win32-arm64",
       "uv-aarch64-pc-windows-msvc.zip",
       "Cannot find Bun package for platform win32-arm64"},
      {{"windows", "x86", false, false},
       "win32-ia32",
       "uv-i686-pc-windows-msvc.zip",
       "Cannot find Bun package for platform win32-ia32"},
      {{"linux", "x86_64", true, false},
       "linux-musl-x64",
       "uv-x86_64-unknown-linux-musl.tar.gz",
       "bun-linux-x64-musl.zip"},
      {{"linux", "x86_64", false, false},
       "linux-x64",
       "uv-x86_64-unknown-linux-gnu.tar.gz",
       "bun-linux-x64.zip"},
      {{"linux", "aarch64", false, false},
       "linux-arm64",
       "uv-aarch64-unknown-linux-gnu.tar.gz",
       "bun-linux-aarch64.zip"},
      {{"macos", "aarch64", false, false},
       "darwin-arm64",
       "uv-aarch64-apple-darwin.tar.gz",
       "bun-darwin-aarch64.zip"},
      {{"linux", "riscv64", false, false},
       "linux-riscv64",
       "Cannot find UV package for platform linux-riscv64",
       "Cannot find Bun package for platform linux-riscv64"},
      {{"plan9", "x86_64", false, false},
       "unknown-x64",
       "Cannot find UV package for platform unknown-x64",
       "Cannot find Bun package for platform unknown-x64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(platform_key(c.info), c.key);
    const auto uv = runtime_package_name(RuntimePackage::uv, c.info);
    EXPECT_EQ(uv ? *uv : uv.error(), c.uv);
    const auto bun = runtime_package_name(RuntimePackage::bun, c.info);
    EXPECT_EQ(bun ? *bun : bun.error(), c.bun);
  }
}

TEST(RuntimePackages, AnswerForThisBuild) {
  const PlatformInfo info = detect_platform_info();
  EXPECT_EQ(info.os, "linux");
  EXPECT_FALSE(info.is_baseline);
  test::ScopedEnv env;
  env.set("BASELINE", "1");  // chooses nothing outside Windows
  test::LogCapture logs({"app::commands::mcp"});
#if defined(__x86_64__) && defined(__GLIBC__)
  EXPECT_EQ(get_uv_package_name(), R"("uv-x86_64-unknown-linux-gnu.tar.gz")");
  EXPECT_EQ(
      logs.texts("info"),
      std::vector<std::string>{
          "Detected platform: linux, architecture: x86_64, is_musl: false, is_baseline: false"});
  EXPECT_EQ(get_bun_package_name(), R"("bun-linux-x64.zip")");
  EXPECT_EQ(logs.texts("info").size(), 1u);
#endif
}

class InstallBinary : public ::testing::Test {
 protected:
  test::TempDir work;
  fs::path bin = work.path() / "a" / "bin";
};

TEST_F(InstallBinary, Failures) {
  for (const char* name : {"uv.tgz", "bun.ZIP", "uv", ".zip"}) {
    SCOPED_TRACE(name);
    fs::remove_all(bin);
    std::ofstream(work.path() / name) << "x";
    EXPECT_EQ(run_install_binary((work.path() / name).string(), bin.string()),
              std::unexpected(std::string("Unsupported package format")));
    EXPECT_TRUE(fs::is_directory(bin));
  }
  EXPECT_EQ(run_install_binary((work.path() / "none.zip").string(), bin.string()),
            std::unexpected(
                std::string("Unable to open ZIP file: No such file or directory (os error 2)")));
  EXPECT_EQ(
      run_install_binary((work.path() / "none.tar.gz").string(), bin.string()),
      std::unexpected(std::string("Unable to open file: No such file or directory (os error 2)")));

  const fs::path plain = work.path() / "uv.tar";
  test::write_archive(plain, test::ArchiveFormat::tar, {test::file_entry("top/uv")});
  const auto read = run_install_binary(plain.string(), bin.string());
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Failed to read archive entry: ")) << read.error();

  const fs::path flat = work.path() / "uv.tar.gz";
  test::write_archive(flat, test::ArchiveFormat::tar_gz, {test::file_entry("uv")});
  EXPECT_EQ(run_install_binary(flat.string(), bin.string()),
            std::unexpected(
                std::string("Failed to extract archive entry: Is a directory (os error 21)")));

  const fs::path zip = work.path() / "bad.zip";
  std::ofstream(zip) << "not a zip at all";
  const auto bad = run_install_binary(zip.string(), bin.string());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to extract ZIP file: ")) << bad.error();

  std::ofstream(work.path() / "file") << "in the way";
  const auto blocked = run_install_binary(zip.string(), (work.path() / "file" / "bin").string());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Failed to create directory: ")) << blocked.error();
}

TEST_F(InstallBinary, AnswersTheFolderAsGiven) {
  const fs::path zip = work.path() / "uv.zip";
  test::write_archive(zip, test::ArchiveFormat::zip,
                      {test::file_entry("uv"), test::file_entry("uvx")});
  test::LogCapture logs({"app::commands::mcp"});
  const std::string given = bin.string() + "/";
  EXPECT_EQ(install_uv_binary(zip.string(), given),
            R"({"path":")" + given + R"(","success":true})");
  EXPECT_TRUE(fs::exists(bin / "uv"));
  EXPECT_TRUE(fs::exists(bin / "uvx"));
  EXPECT_EQ(install_bun_binary(zip.string(), given),
            R"({"path":")" + given + R"(","success":true})");
  EXPECT_EQ(logs.texts("info"),
            (std::vector<std::string>{"run_install_binary: " + zip.string() + " " + given,
                                      "Installing Bun binary: " + zip.string() + " to " + given,
                                      "run_install_binary: " + zip.string() + " " + given}));
}

// The real Bun binary from npm, packed as the two package formats, unpacked and run.
TEST_F(InstallBinary, RealBunBinaryRuns) {
  const fs::path package = fs::path(VELQO_MCP_FIXTURES_DIR) / "node_modules/@oven/bun-linux-x64";
  ASSERT_TRUE(fs::exists(package / "bin/bun"))
      << "run scripts/deps.sh test (npm ci in tests/mcp/fixtures) first";
  std::ifstream manifest(package / "package.json");
  const std::string text((std::istreambuf_iterator<char>(manifest)), {});
  const auto at = text.find("\"version\": \"");
  ASSERT_NE(at, std::string::npos);
  const std::string version = text.substr(at + 12, text.find('"', at + 12) - at - 12);

  const fs::path src = work.path() / "src" / "bun-linux-x64";
  fs::create_directories(src);
  fs::copy_file(package / "bin/bun", src / "bun");
  fs::permissions(src / "bun", fs::perms(0755));
  const std::string cd = "cd '" + src.parent_path().string() + "' && ";
  ASSERT_EQ(std::system((cd + "zip -q -1 -r ../bun-linux-x64.zip bun-linux-x64").c_str()), 0)
      << "zip (Info-ZIP) must be installed";
  ASSERT_EQ(std::system((cd + "tar czf ../bun-linux-x64.tar.gz bun-linux-x64").c_str()), 0);

  const struct {
    const char* package;
    core::Answer (*install)(std::string, std::string);
  } cases[] = {{"bun-linux-x64.zip", install_bun_binary},
               {"bun-linux-x64.tar.gz", install_uv_binary}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    fs::remove_all(bin);
    ASSERT_TRUE(c.install((work.path() / c.package).string(), bin.string()));
    core::process::Options options;
    options.stdout_mode = core::process::Stdio::pipe;
    auto child = core::process::spawn({(bin / "bun").string(), "--version"}, options);
    ASSERT_TRUE(child) << child.error().text();
    const auto out = child->wait_with_output();
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->status.success());
    EXPECT_EQ(out->out, version + "\n");
  }
}

}  // namespace
}  // namespace velqo::mcp
