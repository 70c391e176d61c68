#include <sys/stat.h>

#include <cerrno>

#include "build_settings.hpp"
#include "core/error.hpp"
#include "files_fixture.hpp"

namespace velqo::test {
namespace {

namespace fs = std::filesystem;
using core::json::quote;

class FileCommandsTest : public FilesFixture {};

const std::string kNoEntry = core::os_error_text(ENOENT);

TEST_F(FileCommandsTest, WholeFileReadsAndWrites) {
  const fs::path file = at("deep/er/a.bin");
  // Missing parents are made; the answer has success alone.
  EXPECT_EQ(run("write_file", R"({"filePath":)" + quote(file.native()) + R"(,"data":[0,255,7]})"),
            resolved(R"({"success":true})"));
  EXPECT_EQ(contents(file), std::string("\x00\xff\x07", 3));
  EXPECT_EQ(run("read_file", with("filePath", file)),
            resolved(R"({"success":true,"data":[0,255,7]})"));
  // Append modes are exactly "append" and "a"; anything else overwrites.
  const struct {
    const char* mode;
    std::string expected;
  } modes[] = {{"append", std::string("\x00\xff\x07\x01", 4)},
               {"a", std::string("\x00\xff\x07\x01\x01", 5)},
               {"Append", "\x01"},
               {"w", "\x01"}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    EXPECT_TRUE(is_resolved(run("write_file", R"({"filePath":)" + quote(file.native()) +
                                                  R"(,"data":[1],"mode":)" + quote(m.mode) + "}")));
    EXPECT_EQ(contents(file), m.expected);
  }
  // A bare file name is written to the current folder.
  const fs::path was = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(run("write_file", R"({"filePath":"bare.bin","data":[9]})"),
            resolved(R"({"success":true})"));
  fs::current_path(was);
  EXPECT_EQ(contents(at("bare.bin")), "\x09");
  // An empty file reads as an empty array and an empty text.
  write(at("empty"), "");
  EXPECT_EQ(run("read_file", with("filePath", at("empty"))),
            resolved(R"({"success":true,"data":[]})"));
  EXPECT_EQ(run("read_text_file",
                R"({"filePath":)" + quote(at("empty").native()) + R"(,"encoding":"whatever"})"),
            resolved(R"({"success":true,"data":""})"));
}

TEST_F(FileCommandsTest, TextFilesAndTheByteOrderMark) {
  const std::string path = quote(at("t.txt").native());
  for (const char* encoding : {"utf-8-bom", "UTF-8-BOM", "Utf-8-Bom"}) {
    SCOPED_TRACE(encoding);
    EXPECT_TRUE(is_resolved(
        run("write_text_file",
            R"({"filePath":)" + path + R"(,"data":"你好","encoding":)" + quote(encoding) + "}")));
    EXPECT_EQ(contents(at("t.txt")), "\xEF\xBB\xBF你好");
  }
  EXPECT_EQ(run("read_text_file", R"({"filePath":)" + path + R"(,"encoding":"utf-8"})"),
            resolved(R"({"success":true,"data":"﻿你好"})"));
  // Appending never writes the mark.
  EXPECT_TRUE(is_resolved(run("write_text_file", R"({"filePath":)" + path +
                                                     R"(,"data":"!","mode":"append",)"
                                                     R"("encoding":"utf-8-bom"})")));
  EXPECT_EQ(contents(at("t.txt")), "\xEF\xBB\xBF你好!");
  EXPECT_TRUE(is_resolved(
      run("write_text_file", R"({"filePath":)" + path + R"(,"data":"x","mode":null})")));
  EXPECT_EQ(contents(at("t.txt")), "x");
  // Bytes that are not UTF-8 fail the text read with the file layer's text.
  write(at("bad.txt"), "a\xff");
  EXPECT_EQ(run("read_text_file",
                R"({"filePath":)" + quote(at("bad.txt").native()) + R"(,"encoding":"utf-8"})"),
            resolved(R"({"success":false,"error":"stream did not contain valid UTF-8"})"));
  // encoding is required for the read.
  EXPECT_EQ(run("read_text_file", with("filePath", at("t.txt"))),
            rejected("invalid args `encoding` for command `read_text_file`: command "
                     "read_text_file missing required key encoding"));
}

TEST_F(FileCommandsTest, FailuresAreAnsweredNeverRejected) {
  const fs::path missing = at("missing.bin");
  EXPECT_EQ(run("read_file", with("filePath", missing)),
            resolved(R"({"success":false,"error":)" + quote(kNoEntry) + "}"));
  EXPECT_EQ(run("get_file_size", with("filePath", missing)),
            resolved(R"({"success":false,"error":)" + quote(kNoEntry) + "}"));
  write(at("plain"), "x");
  // A parent that is a file cannot be made.
  EXPECT_EQ(
      run("write_file", R"({"filePath":)" + quote(at("plain/sub/f").native()) + R"(,"data":[]})"),
      resolved(R"({"success":false,"error":)" +
               quote("无法创建目录: " + core::os_error_text(ENOTDIR)) + "}"));
  // A parent that is the file itself: the system's "File exists".
  EXPECT_EQ(run("write_file", R"({"filePath":)" + quote(at("plain/f").native()) + R"(,"data":[]})"),
            resolved(R"({"success":false,"error":)" +
                     quote("无法创建目录: " + core::os_error_text(EEXIST)) + "}"));
  // A byte outside 0..255 is an argument error.
  EXPECT_FALSE(is_resolved(run("write_file", R"({"filePath":"x","data":[256]})")));
  EXPECT_FALSE(is_resolved(run("read_file_stream", R"({"filePath":"x","chunkIndex":-1,)"
                                                   R"("chunkSize":1})")));
  // A path with a NUL in it names no file (the system would read only its start).
  write(at("cut"), "secret");
  EXPECT_EQ(run("read_file", R"({"filePath":)" +
                                 quote(at("cut").native() + std::string(1, '\0') + "tail") + "}"),
            resolved(R"({"success":false,"error":"file name contained an unexpected NUL byte"})"));
}

TEST_F(FileCommandsTest, ChunkedReads) {
  write(at("ten"), "0123456789");
  const auto chunk = [&](std::uint64_t index, std::uint64_t size) {
    return run("read_file_stream", R"({"filePath":)" + quote(at("ten").native()) +
                                       R"(,"chunkIndex":)" + std::to_string(index) +
                                       R"(,"chunkSize":)" + std::to_string(size) + "}");
  };
  EXPECT_EQ(chunk(0, 4), resolved(R"({"success":true,"data":[[48,49,50,51],false]})"));
  EXPECT_EQ(chunk(1, 4), resolved(R"({"success":true,"data":[[52,53,54,55],false]})"));
  EXPECT_EQ(chunk(2, 4), resolved(R"({"success":true,"data":[[56,57],true]})"));
  EXPECT_EQ(chunk(3, 4), resolved(R"({"success":false,"error":"超出文件范围"})"));
  EXPECT_EQ(chunk(0, 0), resolved(R"({"success":true,"data":[[],false]})"));
  // An offset past 64 bits is past the end; a huge chunk reads what remains.
  EXPECT_EQ(chunk(1ULL << 40, 1ULL << 40), resolved(R"({"success":false,"error":"超出文件范围"})"));
  EXPECT_EQ(chunk(0, 18446744073709551615ULL),
            resolved(R"({"success":true,"data":[[48,49,50,51,52,53,54,55,56,57],true]})"));
  write(at("empty"), "");
  EXPECT_EQ(run("read_file_stream", R"({"filePath":)" + quote(at("empty").native()) +
                                        R"(,"chunkIndex":0,"chunkSize":4})"),
            resolved(R"({"success":false,"error":"超出文件范围"})"));
  EXPECT_EQ(run("read_file_stream", R"({"filePath":)" + quote(at("none").native()) +
                                        R"(,"chunkIndex":0,"chunkSize":4})"),
            resolved(R"({"success":false,"error":)" + quote("无法打开文件: " + kNoEntry) + "}"));
}

TEST_F(FileCommandsTest, ChunkedWrites) {
  const std::string path = quote(at("sub/big").native());
  // A later chunk on a missing file creates it; the first chunk starts the file anew.
  EXPECT_EQ(
      run("write_file_stream", R"({"filePath":)" + path + R"(,"chunk":[65],"isFirst":false})"),
      resolved(R"({"success":true})"));
  EXPECT_TRUE(is_resolved(
      run("write_file_stream", R"({"filePath":)" + path + R"(,"chunk":[66,67],"isFirst":true})")));
  EXPECT_TRUE(is_resolved(
      run("write_file_stream", R"({"filePath":)" + path + R"(,"chunk":[68],"isFirst":false})")));
  EXPECT_EQ(contents(at("sub/big")), "BCD");
}

TEST_F(FileCommandsTest, ExistenceAndFolders) {
  write(at("f"), "x");
  fs::create_directories(at("d"));
  const struct {
    const char* command;
    fs::path path;
    const char* answer;
  } cases[] = {
      {"file_exists", at("f"), R"({"exists":true})"},
      {"file_exists", at("d"), R"({"exists":true})"},
      {"file_exists", at("nope"), R"({"exists":false})"},
      {"file_exists", at("f/under"), R"({"exists":false})"},
      {"directory_exists", at("d"), R"({"exists":true})"},
      {"directory_exists", at("f"), R"({"exists":false})"},
      {"directory_exists", at("nope"), R"({"exists":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.path.native());
    EXPECT_EQ(run(c.command,
                  with(c.command == std::string("file_exists") ? "filePath" : "dirPath", c.path)),
              resolved(c.answer));
  }
  EXPECT_EQ(run("ensure_dir", with("dirPath", at("d"))), resolved(R"({"success":true})"));
  EXPECT_EQ(run("ensure_dir", with("dirPath", at("e/f/g"))), resolved(R"({"success":true})"));
  EXPECT_TRUE(fs::is_directory(at("e/f/g")));
  EXPECT_EQ(run("ensure_dir", with("dirPath", at("e/f/g/"))), resolved(R"({"success":true})"));
  EXPECT_EQ(run("ensure_dir", with("dirPath", at("f"))),
            resolved(R"({"success":false,"error":)" + quote(core::os_error_text(EEXIST)) + "}"));
  const auto create = [&](const fs::path& path, bool recursive) {
    return run("create_directory", R"({"dirPath":)" + quote(path.native()) + R"(,"recursive":)" +
                                       (recursive ? "true" : "false") + "}");
  };
  EXPECT_EQ(create(at("d"), true), resolved(R"({"success":true})"));
  EXPECT_EQ(create(at("d"), false),
            resolved(R"({"success":false,"error":)" +
                     quote("创建目录失败: " + core::os_error_text(EEXIST)) + "}"));
  EXPECT_EQ(create(at("x/y"), false),
            resolved(R"({"success":false,"error":)" + quote("创建目录失败: " + kNoEntry) + "}"));
  EXPECT_EQ(create(at("x/y"), true), resolved(R"({"success":true})"));
  EXPECT_EQ(create(at("f"), true),
            resolved(R"({"success":false,"error":)" +
                     quote("创建目录失败: " + core::os_error_text(EEXIST)) + "}"));
  EXPECT_EQ(run("get_file_size", with("filePath", at("f"))),
            resolved(R"({"success":true,"data":1})"));
}

TEST_F(FileCommandsTest, UserPaths) {
  const std::string data = core::paths::user_data_path();
  EXPECT_EQ(data,
            std::string(std::getenv("XDG_DATA_HOME")) + "/" + std::string(build::identifier) + "/");
  EXPECT_EQ(run("get_user_data_path"), resolved(quote(data)));
  const std::string home = std::getenv("HOME");
  EXPECT_EQ(run("get_user_home_path"), resolved(quote(home)));
  ScopedEnv env;
  env.set("HOME", home + "/");
  EXPECT_EQ(run("get_user_home_path"), resolved(quote(home)));
}

TEST_F(FileCommandsTest, DeletionStaysInsideTheUserDataFolder) {
  write(user_data / "notes/a.txt", "a");
  write(user_data / "b.txt", "b");
  fs::create_directories(user_data / "folder");
  write(at("outside.txt"), "o");
  // A link inside the data folder that leads out of it.
  fs::create_directory_symlink(dir.path(), user_data / "escape");
  // A link that leads nowhere is not a file to delete.
  fs::create_symlink(user_data / "gone", user_data / "dangling");
  const std::string outside =
      R"({"success":false,"error":"File path is outside the allowed directory"})";
  const struct {
    std::string path;
    std::string answer;
  } cases[] = {
      {(user_data / "notes/a.txt").native(), R"({"success":true})"},
      {(user_data / "notes/./../b.txt").native(), R"({"success":true})"},
      {(user_data / "notes/a.txt").native(), R"({"success":false,"error":"File does not exist"})"},
      {(user_data / "../outside.txt").native(), outside},
      {(user_data / "notes/../../x").native(), outside},
      {at("outside.txt").native(), outside},
      {(user_data / "escape/outside.txt").native(), outside},
      {(user_data / "folder").native(),
       R"({"success":false,"error":)" + quote(core::os_error_text(EISDIR)) + "}"},
      {user_data.native(), outside},
      {(user_data / "dangling").native(), R"({"success":false,"error":"File does not exist"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(run("delete_file", with("filePath", c.path)), resolved(c.answer));
  }
  EXPECT_TRUE(fs::exists(at("outside.txt")));
  EXPECT_TRUE(fs::is_directory(user_data / "folder"));
  EXPECT_FALSE(fs::exists(user_data / "b.txt"));
  EXPECT_TRUE(fs::is_symlink(user_data / "dangling"));
}

}  // namespace
}  // namespace velqo::test
