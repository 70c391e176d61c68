#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "config/path_pattern.hpp"
#include "core/json.hpp"
#include "core/json_write.hpp"
#include "plugin_fixture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::plugins {
namespace {

namespace fs = std::filesystem;
using platform::Outcome;

void write_bytes(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quoted(const fs::path& path) {
  return core::json::quote(path.native());
}

// A home folder of its own, with Documents and Downloads named as the desktop names them, and
// a folder outside every scope.
class FsTest : public test::PluginFixture {
 protected:
  FsTest() {
    root = config::resolved_path(dir.path());
    home = root / "home";
    outside = root / "outside";
    env.set("HOME", home.native());
    env.set("XDG_CONFIG_HOME", (home / ".config").native());
    env.set("XDG_DATA_HOME", (home / ".local/share").native());
    env.set("XDG_CACHE_HOME", (home / ".cache").native());
    env.set("TMPDIR", (root / "tmp").native());
    write_bytes(home / ".config" / "user-dirs.dirs",
                "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    write_bytes(home / "a.txt", "alpha");
    write_bytes(home / ".hidden", "hidden");
    write_bytes(home / "sub" / "b.txt", "beta");
    write_bytes(home / "sub" / "c.txt", "gamma");
    write_bytes(home / "Documents" / "d.txt", "delta");
    write_bytes(home / "Documents" / "deeper" / "f.txt", "phi");
    write_bytes(home / "Downloads" / "e.txt", "epsilon");
    write_bytes(outside / "secret", "secret");
    fs::create_symlink(outside / "secret", home / "link-out");
    fs::create_symlink(home / "sub" / "b.txt", home / "link-deep");
    fs::create_symlink(home / "a.txt", home / "link-in");
    fs::create_symlink(home / "a.txt", outside / "link-home");
  }

  platform::CallAnswer fs_call(std::string_view command, const std::string& args) {
    return call("plugin:fs|" + std::string(command), args);
  }
  platform::CallAnswer with_path(std::string_view command, const fs::path& path,
                                 std::string_view more = "") {
    return fs_call(command, "{\"path\":" + quoted(path) + std::string(more) + "}");
  }

  // The answer's value; fails the test when the call was rejected.
  static core::json::Value value_of(const platform::CallAnswer& answer) {
    EXPECT_EQ(answer.outcome, Outcome::resolve) << answer.json;
    auto value = core::json::parse(answer.json);
    EXPECT_TRUE(value) << answer.json;
    return value ? *std::move(value) : core::json::Value{};
  }
  static std::string text_of(const platform::CallAnswer& answer) {
    const core::json::Value value = value_of(answer);
    return value.is_string() ? value.as_string() : "<not a string: " + answer.json + ">";
  }
  static core::json::Bytes bytes_of(const core::json::Value& value) {
    if (value.kind() == core::json::Kind::bytes) return value.as_bytes();
    EXPECT_EQ(value.array_size(), 0u) << "not a byte array";
    return {};
  }
  static std::uint64_t number_of(const platform::CallAnswer& answer) {
    const core::json::Value value = value_of(answer);
    return value.kind() == core::json::Kind::unsigned_int ? value.as_unsigned() : ~0ull;
  }

  static platform::CallAnswer forbidden(const fs::path& path) {
    return rejected("forbidden path: " + path.native());
  }

  test::TempDir dir;
  test::ScopedEnv env;
  fs::path root;
  fs::path home;
  fs::path outside;
};

TEST_F(FsTest, ReachOfTheGlobalScope) {
  struct Case {
    fs::path path;
    std::string_view answer;  // "true" / "false", or "" when refused
  };
  const Case cases[] = {
      // The three folders and the entries directly inside them.
      {home, "true"},
      {home / "a.txt", "true"},
      {home / "sub", "true"},
      {home / "missing.txt", "false"},
      {home / "Documents", "true"},
      {home / "Documents" / "d.txt", "true"},
      {home / "Downloads" / "e.txt", "true"},
      // Deeper entries, hidden entries and the rest of the disk.
      {home / "sub" / "b.txt", ""},
      {home / "Documents" / "deeper" / "f.txt", ""},
      {home / ".hidden", ""},
      {home / ".config" / "user-dirs.dirs", ""},
      {outside / "secret", ""},
      {root, ""},
      // Resolved first: ".." and links count for where they lead.
      {home / "sub" / ".." / "a.txt", "true"},
      {home / "sub" / ".." / ".." / "outside" / "secret", ""},
      {home / "link-out", ""},
      {home / "link-deep", ""},
      {home / "link-in", "true"},
      {outside / "link-home", "true"},
  };
  for (const Case& c : cases) {
    const platform::CallAnswer answer = with_path("exists", c.path);
    if (c.answer.empty()) {
      EXPECT_EQ(answer, forbidden(c.path)) << c.path;
    } else {
      EXPECT_EQ(answer, resolved(std::string(c.answer))) << c.path;
    }
  }
}

TEST_F(FsTest, EveryPathCommandRefusesAPathOutOfReach) {
  const fs::path deep = home / "sub" / "b.txt";
  const std::string data = R"(,"data":[1,2,3])";
  struct Case {
    std::string_view command;
    std::string more;
  };
  const Case cases[] = {
      {"exists", ""},
      {"read_file", ""},
      {"read_text_file", ""},
      {"read_text_file_lines", ""},
      {"read_dir", ""},
      {"stat", ""},
      {"lstat", ""},
      {"mkdir", ""},
      {"write_file", data},
      {"open", R"(,"options":{"read":true})"},
      {"open", R"(,"options":{"write":true,"truncate":true})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_path(c.command, deep, c.more), forbidden(deep)) << c.command;
  }
  EXPECT_EQ(with_path("write_file", outside / "secret", data), forbidden(outside / "secret"));
  EXPECT_EQ(with_path("write_file", home / "link-out", data), forbidden(home / "link-out"));
  EXPECT_EQ(file_bytes(deep), "beta");
  EXPECT_EQ(file_bytes(outside / "secret"), "secret");
}

TEST_F(FsTest, RelativePathsAreRefused) {
  for (std::string_view path : {"a.txt", "home/a.txt", "./a.txt", ""}) {
    EXPECT_EQ(fs_call("read_text_file", "{\"path\":" + core::json::quote(path) + "}"),
              rejected("forbidden path: " + std::string(path)))
        << path;
  }
}

TEST_F(FsTest, FilesAllowedAtRunTimeAreReached) {
  const fs::path deep = home / "sub" / "b.txt";
  ASSERT_TRUE(shell.allow_file_in_fs_scope(deep));
  EXPECT_EQ(text_of(with_path("read_text_file", deep)), "beta");
  // Exactly that file: its neighbour stays out of reach.
  EXPECT_EQ(with_path("read_text_file", home / "sub" / "c.txt"), forbidden(home / "sub" / "c.txt"));
}

// A link that leads nowhere stops resolving where it stands, inside the scope; writing through
// it would create its target outside.
TEST_F(FsTest, NoFileIsCreatedThroughADanglingLink) {
  fs::create_symlink(outside / "planted", home / "dangling");
  EXPECT_EQ(with_path("write_file", home / "dangling", R"(,"data":[65])"),
            forbidden(home / "dangling"));
  EXPECT_EQ(with_path("open", home / "dangling", R"(,"options":{"write":true,"create":true})"),
            forbidden(home / "dangling"));
  EXPECT_FALSE(fs::exists(outside / "planted"));
  EXPECT_EQ(with_path("exists", home / "dangling"), resolved("false"));
}

TEST_F(FsTest, BytesRoundTrip) {
  const fs::path file = home / "bytes.bin";
  EXPECT_EQ(with_path("write_file", file, R"(,"data":[0,1,127,128,255])"), resolved("null"));
  EXPECT_EQ(file_bytes(file), std::string("\x00\x01\x7f\x80\xff", 5));
  EXPECT_EQ(with_path("read_file", file), resolved("[0,1,127,128,255]"));

  EXPECT_EQ(with_path("write_file", file, R"(,"data":[])"), resolved("null"));
  EXPECT_EQ(with_path("read_file", file), resolved("[]"));
}

TEST_F(FsTest, LargeFileRoundTrip) {
  // Several read chunks and an odd tail.
  std::string content(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const fs::path file = home / "large.bin";
  std::string data;
  data.reserve(content.size() * 4);
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (i != 0) data.push_back(',');
    data.append(std::to_string(static_cast<unsigned char>(content[i])));
  }
  EXPECT_EQ(with_path("write_file", file, ",\"data\":[" + data + "]"), resolved("null"));
  EXPECT_EQ(file_bytes(file), content);
  const core::json::Bytes read = bytes_of(value_of(with_path("read_file", file)));
  EXPECT_EQ(std::string(read.begin(), read.end()), content);
}

TEST_F(FsTest, TextRoundTrip) {
  const std::string text = "héllo, 世界 \xF0\x9F\x8C\x8D\nzweite Zeile\n";
  std::string data;
  for (unsigned char c : text) data += (data.empty() ? "" : ",") + std::to_string(c);
  const fs::path file = home / "text.txt";
  EXPECT_EQ(with_path("write_file", file, ",\"data\":[" + data + "]"), resolved("null"));
  EXPECT_EQ(text_of(with_path("read_text_file", file)), text);

  write_bytes(home / "latin1.txt", "caf\xE9");
  EXPECT_EQ(with_path("read_text_file", home / "latin1.txt"),
            rejected("failed to read " + (home / "latin1.txt").native() +
                     " as text: it is not valid UTF-8"));
}

TEST_F(FsTest, WriteOptions) {
  const fs::path file = home / "log.txt";
  struct Step {
    std::string more;
    std::string content;  // afterwards; "" with an error
    std::string error;
  };
  const Step steps[] = {
      {R"(,"data":[97,98])", "ab", ""},
      {R"(,"data":[99],"options":{"append":true})", "abc", ""},
      {R"(,"data":[100])", "d", ""},
      {R"(,"data":[101],"options":{"createNew":true})", "d",
       "failed to open " + file.native() + ": File exists (os error 17)"},
  };
  for (const Step& step : steps) {
    const platform::CallAnswer answer = with_path("write_file", file, step.more);
    if (step.error.empty()) {
      EXPECT_EQ(answer, resolved("null")) << step.more;
    } else {
      EXPECT_EQ(answer, rejected(step.error)) << step.more;
    }
    EXPECT_EQ(file_bytes(file), step.content) << step.more;
  }
  const fs::path missing = home / "missing.txt";
  EXPECT_EQ(
      with_path("write_file", missing, R"(,"data":[1],"options":{"create":false})"),
      rejected("failed to open " + missing.native() + ": No such file or directory (os error 2)"));
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(FsTest, OpenReadSeekClose) {
  const fs::path file = home / "digits.txt";
  write_bytes(file, "0123456789");
  const std::uint64_t rid = number_of(with_path("open", file, R"(,"options":{"read":true})"));
  const std::string id = std::to_string(rid);
  const auto on_file = [&](std::string_view command, std::string_view more) {
    return fs_call(command, "{\"rid\":" + id + std::string(more) + "}");
  };
  struct Step {
    std::string_view command;
    std::string_view more;
    std::string_view answer;
  };
  const Step steps[] = {
      {"read", R"(,"len":4)", R"({"data":[48,49,50,51],"nread":4})"},
      {"seek", R"(,"offset":2,"whence":0)", "2"},
      {"read", R"(,"len":3)", R"({"data":[50,51,52],"nread":3})"},
      {"seek", R"(,"offset":1,"whence":1)", "6"},
      {"seek", R"(,"offset":-2,"whence":2)", "8"},
      {"read", R"(,"len":100)", R"({"data":[56,57],"nread":2})"},
      {"read", R"(,"len":100)", R"({"data":[],"nread":0})"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(on_file(step.command, step.more), resolved(std::string(step.answer)))
        << step.command << step.more;
  }
  EXPECT_EQ(on_file("seek", R"(,"offset":0,"whence":3)"),
            rejected("invalid whence 3: expected 0 (start), 1 (current) or 2 (end)"));
  const core::json::Value st = value_of(on_file("fstat", ""));
  ASSERT_TRUE(st.find("size"));
  EXPECT_EQ(st.find("size")->as_unsigned(), 10u);

  EXPECT_EQ(call("plugin:resources|close", "{\"rid\":" + id + "}"), resolved("null"));
  EXPECT_EQ(on_file("read", R"(,"len":1)"), rejected("no open file with resource id " + id));
}

TEST_F(FsTest, OpenForWriting) {
  const fs::path file = home / "out.bin";
  const std::uint64_t rid =
      number_of(with_path("open", file, R"(,"options":{"write":true,"createNew":true})"));
  const std::string id = std::to_string(rid);
  EXPECT_EQ(fs_call("write", "{\"rid\":" + id + R"(,"data":[104,105,33]})"), resolved("3"));
  EXPECT_EQ(fs_call("seek", "{\"rid\":" + id + R"(,"offset":0,"whence":0})"), resolved("0"));
  EXPECT_EQ(fs_call("write", "{\"rid\":" + id + R"(,"data":[72]})"), resolved("1"));
  EXPECT_EQ(call("plugin:resources|close", "{\"rid\":" + id + "}"), resolved("null"));
  EXPECT_EQ(file_bytes(file), "Hi!");

  EXPECT_EQ(with_path("open", file, R"(,"options":{"write":true,"createNew":true})"),
            rejected("failed to open " + file.native() + ": File exists (os error 17)"));
  EXPECT_EQ(with_path("open", file, R"(,"options":{"create":true})"),
            rejected("invalid open options: create and truncate need write or append"));
  // Opened for reading only, the file refuses writes with the system's reason.
  const std::string reader =
      std::to_string(number_of(with_path("open", file, R"(,"options":{"read":true})")));
  EXPECT_EQ(fs_call("write", "{\"rid\":" + reader + R"(,"data":[1]})"),
            rejected("failed to write " + file.native() + ": Bad file descriptor (os error 9)"));
}

TEST_F(FsTest, LinesToTheEnd) {
  const fs::path file = home / "lines.txt";
  write_bytes(file, "first\r\nsecond\n\nünf\n" + std::string(100 * 1024, 'x') + "\nlast");
  const std::string rid = std::to_string(number_of(with_path("read_text_file_lines", file)));
  const auto next = [&] { return fs_call("read_text_file_lines_next", "{\"rid\":" + rid + "}"); };
  for (const std::string& line :
       {std::string("first"), std::string("second"), std::string(), std::string("ünf"),
        std::string(100 * 1024, 'x'), std::string("last")}) {
    const core::json::Value answer = value_of(next());
    const core::json::Value* got = answer.find("line");
    ASSERT_TRUE(got && got->is_string());
    EXPECT_EQ(got->as_string(), line);
  }
  EXPECT_EQ(next(), resolved(R"({"line":null})"));
  EXPECT_EQ(next(), resolved(R"({"line":null})"));
  EXPECT_EQ(call("plugin:resources|close", "{\"rid\":" + rid + "}"), resolved("null"));
  EXPECT_EQ(next(), rejected("no line reader with resource id " + rid));
}

TEST_F(FsTest, ManyLinesAcrossReadChunks) {
  const fs::path file = home / "many.txt";
  std::string content;
  // Lines of 40 bytes, so that many of them end in a read chunk after the one they began in.
  constexpr int count = 4000;
  for (int i = 0; i < count; ++i)
    content += "line " + std::to_string(i) + std::string(30, '.') + "\n";
  write_bytes(file, content);
  const std::string rid = std::to_string(number_of(with_path("read_text_file_lines", file)));
  int seen = 0;
  for (;;) {
    const core::json::Value answer =
        value_of(fs_call("read_text_file_lines_next", "{\"rid\":" + rid + "}"));
    const core::json::Value* line = answer.find("line");
    ASSERT_TRUE(line);
    if (line->is_null()) break;
    ASSERT_EQ(line->as_string(), "line " + std::to_string(seen) + std::string(30, '.'));
    ++seen;
  }
  EXPECT_EQ(seen, count);
}

TEST_F(FsTest, FoldersAndListings) {
  EXPECT_EQ(with_path("mkdir", home / "new"), resolved("null"));
  EXPECT_TRUE(fs::is_directory(home / "new"));
  EXPECT_EQ(with_path("mkdir", home / "new"),
            rejected("failed to create folder " + (home / "new").native() +
                     ": File exists (os error 17)"));
  EXPECT_EQ(with_path("mkdir", home / "new", R"(,"options":{"recursive":true})"), resolved("null"));

  const core::json::Value listing = value_of(with_path("read_dir", home));
  ASSERT_TRUE(listing.is_array());
  std::vector<std::string> names;
  for (const core::json::Value& entry : listing.as_array()) {
    names.push_back(entry.find("name")->as_string());
    const std::string& name = names.back();
    const bool link = name.starts_with("link-");
    EXPECT_EQ(entry.find("isSymlink")->as_bool(), link) << name;
    EXPECT_EQ(entry.find("isDirectory")->as_bool(), name == "sub" || name == "new" ||
                                                        name == "Documents" ||
                                                        name == "Downloads" || name == ".config")
        << name;
    EXPECT_EQ(entry.find("isFile")->as_bool(), name == "a.txt" || name == ".hidden") << name;
  }
  const std::vector<std::string> expected = {".config", ".hidden",   "Documents", "Downloads",
                                             "a.txt",   "link-deep", "link-in",   "link-out",
                                             "new",     "sub"};
  EXPECT_EQ(names, expected);

  EXPECT_EQ(with_path("read_dir", home / "a.txt"),
            rejected("failed to list folder " + (home / "a.txt").native() +
                     ": Not a directory (os error 20)"));
}

TEST_F(FsTest, Metadata) {
  const fs::path file = home / "a.txt";
  ::chmod(file.c_str(), 0444);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const core::json::Value st = value_of(with_path("stat", file));
  EXPECT_TRUE(st.find("isFile")->as_bool());
  EXPECT_FALSE(st.find("isDirectory")->as_bool());
  EXPECT_FALSE(st.find("isSymlink")->as_bool());
  EXPECT_EQ(st.find("size")->as_unsigned(), 5u);
  EXPECT_TRUE(st.find("readonly")->as_bool());
  EXPECT_EQ(st.find("mode")->as_unsigned(), S_IFREG | 0444u);
  const auto mtime = static_cast<std::int64_t>(st.find("mtime")->as_unsigned());
  EXPECT_LE(std::abs(mtime - now_ms), 60'000);
  ASSERT_TRUE(st.find("atime"));
  ASSERT_TRUE(st.find("birthtime"));

  // stat describes where a link leads, lstat the link itself.
  EXPECT_FALSE(value_of(with_path("stat", home / "link-in")).find("isSymlink")->as_bool());
  const core::json::Value link = value_of(with_path("lstat", home / "link-in"));
  EXPECT_TRUE(link.find("isSymlink")->as_bool());
  EXPECT_FALSE(link.find("isFile")->as_bool());
  EXPECT_FALSE(value_of(with_path("lstat", home / "sub")).find("readonly")->as_bool());
  // A link elsewhere on the disk leads into the scope, but lstat would describe the link.
  EXPECT_TRUE(value_of(with_path("stat", outside / "link-home")).find("isFile")->as_bool());
  EXPECT_EQ(with_path("lstat", outside / "link-home"), forbidden(outside / "link-home"));
}

TEST_F(FsTest, MissingFiles) {
  const fs::path missing = home / "missing.txt";
  const std::string reason = ": No such file or directory (os error 2)";
  struct Case {
    std::string_view command;
    std::string error;
  };
  const Case cases[] = {
      {"read_file", "failed to open " + missing.native() + reason},
      {"read_text_file", "failed to open " + missing.native() + reason},
      {"read_text_file_lines", "failed to open " + missing.native() + reason},
      {"read_dir", "failed to list folder " + missing.native() + reason},
      {"stat", "failed to read the metadata of " + missing.native() + reason},
      {"open", "failed to open " + missing.native() + reason},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_path(c.command, missing), rejected(c.error)) << c.command;
  }
}

TEST_F(FsTest, MalformedArguments) {
  EXPECT_EQ(fs_call("read_file", "{}"),
            rejected("invalid args `path` for command `plugin:fs|read_file`: command "
                     "plugin:fs|read_file missing required key path"));
  const platform::CallAnswer bad_data =
      with_path("write_file", home / "x.bin", R"(,"data":[1,256])");
  EXPECT_EQ(bad_data.outcome, Outcome::reject);
  EXPECT_NE(bad_data.json.find("invalid args `data` for command `plugin:fs|write_file`"),
            std::string::npos)
      << bad_data.json;
  EXPECT_FALSE(fs::exists(home / "x.bin"));
}

}  // namespace
}  // namespace velqo::plugins
