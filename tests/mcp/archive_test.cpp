#include "mcp/archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "mcp/archive_maker.hpp"
#include "support/scoped_env.hpp"

namespace velqo::mcp {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::ArchiveFormat;
using test::file_entry;
using test::folder_entry;
using test::hardlink_entry;
using test::symlink_entry;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every path below the folder (links not followed), relative, "/"-separated.
std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it)
    names.insert(fs::relative(it->path(), root).generic_string());
  return names;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A zip whose entries are zstd-compressed (method 93), which Info-ZIP cannot write: local
// headers, central directory and end record laid out by hand.
std::string zstd_zip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  std::string central;
  const auto put16 = [](std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
  };
  const auto put32 = [&](std::string& s, unsigned long v) {
    put16(s, v & 0xffff);
    put16(s, (v >> 16) & 0xffff);
  };
  for (const auto& [name, data] : files) {
    std::string packed(ZSTD_compressBound(data.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), 3));
    const unsigned long crc =
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    const unsigned long offset = out.size();
    put32(out, 0x04034b50);
    for (unsigned v : {63u, 0u, 93u, 0u, 0x21u}) put16(out, v);
    put32(out, crc);
    put32(out, packed.size());
    put32(out, data.size());
    put16(out, static_cast<unsigned>(name.size()));
    put16(out, 0);
    out += name + packed;

    put32(central, 0x02014b50);
    for (unsigned v : {(3u << 8) | 63u, 63u, 0u, 93u, 0u, 0x21u}) put16(central, v);
    put32(central, crc);
    put32(central, packed.size());
    put32(central, data.size());
    put16(central, static_cast<unsigned>(name.size()));
    for (int i = 0; i < 4; ++i) put16(central, 0);
    put32(central, 0100755ul << 16);
    put32(central, offset);
    central += name;
  }
  const unsigned long central_at = out.size();
  out += central;
  put32(out, 0x06054b50);
  for (unsigned v :
       {0u, 0u, static_cast<unsigned>(files.size()), static_cast<unsigned>(files.size())})
    put16(out, v);
  put32(out, central.size());
  put32(out, central_at);
  put16(out, 0);
  return out;
}

// A work folder with the target inside and a neighbour folder that nothing may touch.
class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() {
    fs::create_directories(target);
    fs::create_directories(outside);
    std::ofstream(outside / "secret") << "keep";
  }

  fs::path make(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
    const fs::path p = work.path() / (format == ArchiveFormat::zip ? "a.zip" : "a.tar.gz");
    fs::remove(p);
    test::write_archive(p, format, entries);
    return p;
  }
  std::expected<void, UnpackError> unpack(ArchiveFormat format,
                                          const std::vector<ArchiveEntry>& entries) {
    const fs::path p = make(format, entries);
    return format == ArchiveFormat::zip ? unpack_zip(p, target) : unpack_tar_gz(p, target);
  }
  void expect_outside_untouched() {
    EXPECT_EQ(tree_of(outside), std::set<std::string>{"secret"});
    EXPECT_EQ(read_text(outside / "secret"), "keep");
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(work.path()))
      top.insert(e.path().filename().string());
    top.erase("a.zip");
    top.erase("a.tar.gz");
    EXPECT_EQ(top, (std::set<std::string>{"outside", "target"}));
    EXPECT_FALSE(fs::exists("/tmp/velqo-evil"));
  }

  test::TempDir work;
  fs::path target = work.path() / "target";
  fs::path outside = work.path() / "outside";
};

TEST(CleanEntryPath, KeepsOnlyPlainComponents) {
  using V = std::vector<std::string>;
  const struct {
    std::string stored;
    V expected;
  } cases[] = {
      {"a/b.js", {"a", "b.js"}},
      {"../../x", {"x"}},
      {"/etc/passwd", {"etc", "passwd"}},
      {"C:\\Windows\\evil.dll", {"Windows", "evil.dll"}},
      {"a\\..\\b", {"a", "b"}},
      {"./a//b/", {"a", "b"}},
      {std::string("a/b\0/../c", 9), {"a", "b"}},
      {"..", {}},
      {"", {}},
      {"pkg/lib:x", {"pkg", "lib:x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(clean_entry_path(c.stored), c.expected);
  }
}

TEST_F(ArchiveTest, ZipStripsOneCommonTopFolder) {
  ASSERT_TRUE(unpack(ArchiveFormat::zip, {folder_entry("pkg/"), file_entry("pkg/index.js", "ok"),
                                          file_entry("pkg/lib/a.js", "a")}));
  EXPECT_EQ(tree_of(target), (std::set<std::string>{"index.js", "lib", "lib/a.js"}));
  EXPECT_EQ(read_text(target / "index.js"), "ok");
}

TEST_F(ArchiveTest, ZipKeepsPathsWhole) {
  const struct {
    const char* what;
    std::vector<ArchiveEntry> entries;
    std::set<std::string> expected;
  } cases[] = {
      {"a single entry is never stripped", {file_entry("tools/uv")}, {"tools", "tools/uv"}},
      {"files at the top", {file_entry("uv"), file_entry("uvx")}, {"uv", "uvx"}},
      {"first entry a top-level file",
       {file_entry("index.js"), file_entry("lib/a.js")},
       {"index.js", "lib", "lib/a.js"}},
      {"one entry outside the first folder",
       {file_entry("pkg/a.js"), file_entry("other/b.js")},
       {"pkg", "pkg/a.js", "other", "other/b.js"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target);
    fs::create_directories(target);
    const auto done = unpack(ArchiveFormat::zip, c.entries);
    ASSERT_TRUE(done) << done.error().detail;
    EXPECT_EQ(tree_of(target), c.expected);
  }
}

TEST_F(ArchiveTest, ZipModesAreMasked) {
  ASSERT_TRUE(
      unpack(ArchiveFormat::zip, {file_entry("suid", "s", 06755), file_entry("ro", "r", 0444)}));
  EXPECT_EQ(mode_of(target / "suid"), 0755u);
  // Kept writable by its owner, so that the next installation can replace it.
  EXPECT_EQ(mode_of(target / "ro"), 0644u);
}

TEST_F(ArchiveTest, ZipOverwritesAndKeepsWhatItDoesNotReplace) {
  std::ofstream(target / "index.js") << "old old old";
  std::ofstream(target / "kept.txt") << "mine";
  ASSERT_TRUE(unpack(ArchiveFormat::zip, {file_entry("index.js", "new"), file_entry("b.js")}));
  EXPECT_EQ(read_text(target / "index.js"), "new");
  EXPECT_EQ(read_text(target / "kept.txt"), "mine");
}

TEST_F(ArchiveTest, ZipFailures) {
  const fs::path empty = work.path() / "empty.zip";
  std::ofstream(empty).flush();
  auto done = unpack_zip(empty, target);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().step, UnpackError::Step::extract);
  EXPECT_FALSE(done.error().detail.empty());

  done = unpack_zip(work.path() / "missing.zip", target);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().step, UnpackError::Step::open);
  EXPECT_EQ(done.error().detail, "No such file or directory (os error 2)");

  const fs::path gz = make(ArchiveFormat::tar_gz, {file_entry("top/a")});
  done = unpack_zip(gz, target);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().step, UnpackError::Step::extract);
}

// Info-ZIP's own archives, stored, deflated and bzip2-compressed, keep their executable bits.
TEST_F(ArchiveTest, ReadsInfoZipMethods) {
  const fs::path src = work.path() / "src";
  fs::create_directories(src / "pkg");
  std::string big(100'000, 'v');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  std::ofstream(src / "pkg" / "tool") << big;
  fs::permissions(src / "pkg" / "tool", fs::perms(0755));
  std::ofstream(src / "pkg" / "README") << "read me";
  for (const char* method : {"store", "deflate", "bzip2"}) {
    SCOPED_TRACE(method);
    const fs::path zip = work.path() / (std::string(method) + ".zip");
    const std::string cmd =
        "cd '" + src.string() + "' && zip -q -r -Z " + method + " '" + zip.string() + "' pkg";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "zip (Info-ZIP) must be installed";
    fs::remove_all(target);
    fs::create_directories(target);
    const auto done = unpack_zip(zip, target);
    ASSERT_TRUE(done) << done.error().detail;
    EXPECT_EQ(read_text(target / "tool"), big);
    EXPECT_EQ(read_text(target / "README"), "read me");
    EXPECT_EQ(mode_of(target / "tool") & 0777, 0755u);
  }
}

TEST_F(ArchiveTest, ReadsZstdEntries) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "zstd line " + std::to_string(i) + "\n";
  const fs::path zip = work.path() / "zstd.zip";
  std::ofstream(zip, std::ios::binary) << zstd_zip({{"top/a.txt", text}, {"top/bin/b", "b"}});
  const auto done = unpack_zip(zip, target);
  ASSERT_TRUE(done) << done.error().detail;
  EXPECT_EQ(read_text(target / "a.txt"), text);
  EXPECT_EQ(read_text(target / "bin" / "b"), "b");
  EXPECT_EQ(mode_of(target / "bin" / "b"), 0755u);
}

TEST_F(ArchiveTest, TarGzLayout) {
  ASSERT_TRUE(unpack(
      ArchiveFormat::tar_gz,
      {folder_entry("top/"), file_entry("top/uv", "bin", 0755), file_entry("top/sub/x", "x")}));
  EXPECT_EQ(tree_of(target), (std::set<std::string>{"uv", "sub", "sub/x"}));
  EXPECT_EQ(mode_of(target / "uv"), 0755u);
  EXPECT_EQ(
      fs::last_write_time(target / "uv"),
      fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1700000000)));

  // A second run replaces what the first wrote.
  ASSERT_TRUE(unpack(ArchiveFormat::tar_gz, {file_entry("other/uv", "again", 0755)}));
  EXPECT_EQ(read_text(target / "uv"), "again");

  // A leading "." or root is the component that goes; the folder after it stays.
  fs::remove_all(target);
  fs::create_directories(target);
  ASSERT_TRUE(unpack(ArchiveFormat::tar_gz,
                     {folder_entry("./pkg/"), file_entry("./pkg/uv", "dot"),
                      hardlink_entry("./pkg/uvx", "./pkg/uv"), file_entry("/abs/x", "abs")}));
  EXPECT_EQ(tree_of(target), (std::set<std::string>{"pkg", "pkg/uv", "pkg/uvx", "abs", "abs/x"}));
  EXPECT_EQ(read_text(target / "pkg" / "uv"), "dot");
  EXPECT_EQ(fs::hard_link_count(target / "pkg" / "uv"), 2u);
}

TEST_F(ArchiveTest, TarGzModesAndTimes) {
  ArchiveEntry epoch = file_entry("t/epoch");
  epoch.mtime = 0;
  ASSERT_TRUE(unpack(ArchiveFormat::tar_gz,
                     {epoch, file_entry("t/ro", "r", 0444), file_entry("t/suid", "s", 06755)}));
  EXPECT_EQ(fs::last_write_time(target / "epoch"),
            fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1)));
  EXPECT_EQ(mode_of(target / "ro"), 0444u);
  EXPECT_EQ(mode_of(target / "suid"), 0755u);
}

TEST_F(ArchiveTest, TarGzFailures) {
  // A file at the top maps onto the target folder itself.
  auto done = unpack(ArchiveFormat::tar_gz, {file_entry("uv")});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().step, UnpackError::Step::extract);
  EXPECT_EQ(done.error().detail, "Is a directory (os error 21)");

  // Plain tar is not gzip.
  const fs::path plain = work.path() / "plain.tar";
  test::write_archive(plain, ArchiveFormat::tar, {file_entry("top/uv")});
  done = unpack_tar_gz(plain, target);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().step, UnpackError::Step::read);

  done = unpack_tar_gz(work.path() / "missing.tar.gz", target);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().step, UnpackError::Step::open);

  // Cut short.
  const fs::path whole =
      make(ArchiveFormat::tar_gz, {file_entry("top/a", std::string(50000, 'a'))});
  fs::resize_file(whole, fs::file_size(whole) / 2);
  done = unpack_tar_gz(whole, target);
  ASSERT_FALSE(done);
}

TEST_F(ArchiveTest, LinksThatStayInsideAreMade) {
  ASSERT_TRUE(unpack(ArchiveFormat::tar_gz,
                     {file_entry("top/bin/real", "r", 0755), symlink_entry("top/bin/alias", "real"),
                      symlink_entry("top/lib/up", "../bin/real"),
                      hardlink_entry("top/bin/hard", "top/bin/real")}));
  EXPECT_EQ(fs::read_symlink(target / "bin" / "alias"), "real");
  EXPECT_EQ(read_text(target / "lib" / "up"), "r");
  EXPECT_EQ(fs::hard_link_count(target / "bin" / "real"), 2u);
}

// Hostile archives: whatever they hold, nothing lands outside the target.
TEST_F(ArchiveTest, HostileArchivesWriteNothingOutside) {
  const struct {
    const char* what;
    ArchiveFormat format;
    std::vector<ArchiveEntry> entries;
    bool refused;
  } cases[] = {
      {"traversal", ArchiveFormat::zip, {file_entry("../../outside/secret", "evil")}, false},
      {"traversal",
       ArchiveFormat::tar_gz,
       {file_entry("top/../../outside/secret", "evil"), file_entry("top/x")},
       false},
      {"absolute", ArchiveFormat::zip, {file_entry("/tmp/velqo-evil", "evil")}, false},
      {"absolute", ArchiveFormat::tar_gz, {file_entry("/tmp/velqo-evil/x", "evil")}, false},
      {"backslashes", ArchiveFormat::zip, {file_entry("..\\..\\outside\\secret", "evil")}, false},
      {"symlink out, then through it",
       ArchiveFormat::tar_gz,
       {symlink_entry("top/link", "../../outside"), file_entry("top/link/secret", "evil")},
       true},
      {"absolute symlink",
       ArchiveFormat::tar_gz,
       {symlink_entry("top/link", (std::filesystem::temp_directory_path()).string())},
       true},
      {"symlink climbing after a descent",
       ArchiveFormat::tar_gz,
       {symlink_entry("top/d/l", "."), symlink_entry("top/e", "d/l/../..")},
       true},
      {"symlink out in a zip",
       ArchiveFormat::zip,
       {symlink_entry("link", "../outside"), file_entry("link/secret", "evil"), file_entry("x")},
       true},
      {"hard link out",
       ArchiveFormat::tar_gz,
       {hardlink_entry("top/h", "../outside/secret")},
       true},
      {"absolute hard link", ArchiveFormat::tar_gz, {hardlink_entry("top/h", "/etc/passwd")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.format == ArchiveFormat::zip ? " (zip)" : " (tar.gz)"));
    fs::remove_all(target);
    fs::create_directories(target);
    const auto done = unpack(c.format, c.entries);
    EXPECT_EQ(!done, c.refused) << (done ? "" : done.error().detail);
    if (!done) {
      EXPECT_EQ(done.error().step, UnpackError::Step::extract);
    }
    expect_outside_untouched();
  }
  // A cleaned traversal lands inside.
  fs::remove_all(target);
  fs::create_directories(target);
  ASSERT_TRUE(unpack(ArchiveFormat::zip, {file_entry("../../outside/secret", "evil")}));
  EXPECT_EQ(read_text(target / "outside" / "secret"), "evil");
}

// A link that was in the target before is never written through.
TEST_F(ArchiveTest, ExistingLinksAreNotFollowed) {
  fs::create_directory_symlink(outside, target / "sub");
  fs::create_symlink(outside / "secret", target / "file");
  for (ArchiveFormat format : {ArchiveFormat::zip, ArchiveFormat::tar_gz}) {
    const std::string top = format == ArchiveFormat::zip ? "" : "top/";
    auto done = unpack(format, {file_entry(top + "sub/secret", "evil"), file_entry(top + "y")});
    EXPECT_FALSE(done);
    if (format == ArchiveFormat::zip) {
      done = unpack(format, {file_entry("file", "evil"), file_entry("y")});
      EXPECT_FALSE(done);
    }
    expect_outside_untouched();
  }
}

}  // namespace
}  // namespace velqo::mcp
