#include <cerrno>

#include "core/error.hpp"
#include "files/digest.hpp"
#include "files_fixture.hpp"

namespace velqo::test {
namespace {

namespace fs = std::filesystem;
using core::json::quote;

class DigestTest : public FilesFixture {
 protected:
  static std::string md5sum(const fs::path& file) {
    return shell_output("md5sum " + quoted_arg(file)).substr(0, 32);
  }
  // The sampled digest as the tools compute it: the five 1 MiB samples (repeats dropped) and the
  // length as 8 little-endian bytes, through one md5sum.
  static std::string sampled_by_tools(const fs::path& file, std::uint64_t size) {
    const std::uint64_t mib = 1 << 20;
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t o :
         {std::uint64_t{0}, size / 4, size / 2, 3 * size / 4, size < mib ? 0 : size - mib}) {
      if (std::find(offsets.begin(), offsets.end(), o) == offsets.end()) offsets.push_back(o);
    }
    std::string command = "{";
    for (std::uint64_t o : offsets) {
      command += " dd if=" + quoted_arg(file) +
                 " bs=1M count=1 iflag=skip_bytes skip=" + std::to_string(o) + " status=none;";
    }
    std::string length;
    for (int i = 0; i < 8; ++i) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>((size >> (8 * i)) & 0xFF));
      length += octal;
    }
    command += " printf '" + length + "'; } | md5sum";
    return shell_output(command).substr(0, 32);
  }
  platform::CallAnswer md5_answer(const std::string& digest) {
    return resolved(R"({"success":true,"data":)" + quote(digest) + "}");
  }
};

TEST_F(DigestTest, FilesAgainstTheTools) {
  const std::uint64_t limit = 10'485'760;
  const struct {
    std::uint64_t size;
    bool sampled_by_md5;   // calculate_md5 samples above the limit
    bool sampled_by_info;  // get_file_info from the limit on
  } cases[] = {{0, false, false},
               {1, false, false},
               {limit, false, true},
               {limit + 1, true, true},
               {3 * limit + 12345, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const fs::path file = at("f" + std::to_string(c.size) + ".bin");
    write_pattern(file, c.size);
    const std::string whole = md5sum(file);
    const std::string sampled = sampled_by_tools(file, c.size);
    EXPECT_EQ(run("calculate_md5", with("filePath", file)),
              md5_answer(c.sampled_by_md5 ? sampled : whole));
    const auto info = run("get_file_info", with("filePath", file));
    ASSERT_TRUE(is_resolved(info));
    EXPECT_NE(info.json.find(R"("md5":)" + quote(c.sampled_by_info ? sampled : whole)),
              std::string::npos)
        << info.json;
    // The page's own bytes give the digest of the same contents.
    const std::string bytes = contents(file);
    EXPECT_EQ(
        files::md5_of_bytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}),
        c.sampled_by_md5 ? sampled : whole);
  }
}

TEST_F(DigestTest, BinaryAndTextThroughTheBridge) {
  write(at("abc"), "abc");
  EXPECT_EQ(run("calculate_md5_from_binary", R"({"data":[97,98,99]})"),
            md5_answer(md5sum(at("abc"))));
  EXPECT_EQ(run("calculate_md5_from_text", R"({"text":""})"),
            md5_answer("d41d8cd98f00b204e9800998ecf8427e"));
  write(at("t"), "你好");
  EXPECT_EQ(run("calculate_md5_from_text", R"({"text":"你好"})"), md5_answer(md5sum(at("t"))));
  EXPECT_FALSE(is_resolved(run("calculate_md5_from_binary", R"({"data":[1.5]})")));
}

TEST_F(DigestTest, TheSampledDigestCoversTheLength) {
  // Same samples, different lengths: the gap between samples differs only.
  std::vector<std::uint8_t> a(12 << 20, 7);
  std::vector<std::uint8_t> b(12 << 20, 7);
  b.push_back(7);
  EXPECT_NE(files::sampled_md5_of_bytes(a), files::sampled_md5_of_bytes(b));
}

TEST_F(DigestTest, Failures) {
  EXPECT_EQ(run("calculate_md5", with("filePath", at("missing"))),
            resolved(R"({"success":false,"error":)" +
                     quote("Failed to open file: " + core::os_error_text(ENOENT)) + "}"));
  // A folder opens, but cannot be read.
  fs::create_directories(at("folder"));
  EXPECT_EQ(run("calculate_md5", with("filePath", at("folder"))),
            resolved(R"({"success":false,"error":)" +
                     quote("Failed to calculate MD5: " + core::os_error_text(EISDIR)) + "}"));
  EXPECT_EQ(run("get_file_info", with("filePath", at("missing"))),
            resolved(R"({"success":false,"error":)" + quote(core::os_error_text(ENOENT)) + "}"));
}

TEST_F(DigestTest, FileInformation) {
  const auto info = [&](const fs::path& path) {
    const auto answer = run("get_file_info", with("filePath", path));
    EXPECT_TRUE(is_resolved(answer)) << answer;
    return answer.json;
  };
  const auto mtime = [](const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return std::to_string(st.st_mtim.tv_sec);
  };
  write(at("Report.PDF"), "%PDF");
  EXPECT_EQ(info(at("Report.PDF")),
            R"({"success":true,"data":{"path":)" + quote(at("Report.PDF").native()) +
                R"(,"name":"Report.PDF","extension":"pdf","size":4,"md5":)" +
                quote(md5sum(at("Report.PDF"))) + R"(,"lastModified":)" + mtime(at("Report.PDF")) +
                R"(,"mimeType":"application/pdf"}})");
  write(at("ÄRGER.JSON"), "{}");
  EXPECT_NE(info(at("ÄRGER.JSON")).find(R"("extension":"json","size":2,)"), std::string::npos);
  for (const char* name : {"README", "trailing.", ".gitignore"}) {
    SCOPED_TRACE(name);
    write(at(name), "");
    const std::string json = info(at(name));
    EXPECT_NE(json.find(R"("extension":"",)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("mimeType":"application/octet-stream"})"), std::string::npos) << json;
  }
  // A folder: its name, size and time, no digest.
  fs::create_directories(at("dir.d"));
  const std::string folder = info(at("dir.d") / "");
  EXPECT_NE(folder.find(R"("name":"dir.d","extension":"d",)"), std::string::npos) << folder;
  EXPECT_EQ(folder.find("md5"), std::string::npos) << folder;
  EXPECT_NE(info(at("dir.d/..")).find(R"("name":"",)"), std::string::npos);
}

}  // namespace
}  // namespace velqo::test
