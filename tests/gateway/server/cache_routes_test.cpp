// The two /cache routes against curl: cached documents, and local files whole or by range.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "gateway_fixture.hpp"

namespace velqo::test {
namespace {

class CachedDocumentTest : public GatewayTest {
 protected:
  void SetUp() override {
    m_cache = m_home.path() / "data" / std::string(build::identifier) / "data_cache";
    start();
  }
  std::filesystem::path put(const std::string& relative, const std::string& bytes) {
    return write_file(m_cache / relative, bytes);
  }
  std::filesystem::path m_cache;
};

TEST_F(CachedDocumentTest, ServesTheFileWithItsTypeAndName) {
  struct Case {
    std::string file;  // below data_cache/
    std::string request;
    std::string content_type;
    std::string disposition;
  };
  const std::vector<Case> cases = {
      {"reports/abc.pdf", "/cache/reports/abc.pdf", "application/pdf",
       "inline; filename=\"abc.pdf\""},
      {"reports/abc.PDF", "/cache/reports/abc.PDF", "application/pdf",
       "inline; filename=\"abc.PDF\""},
      {"reports/archive.tar.gz", "/cache/reports/archive.tar.gz", "application/octet-stream",
       "inline; filename=\"archive.tar.gz\""},
      {"reports/report.final.docx", "/cache/reports/report.final.docx",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "inline; filename=\"report.final.docx\""},
      {"notes/\xE6\x8A\xA5\xE5\x91\x8A.md", "/cache/notes/%E6%8A%A5%E5%91%8A.md", "text/markdown",
       "inline; filename=\"\xE6\x8A\xA5\xE5\x91\x8A.md\""},
      {"a b/x y.Json", "/cache/a%20b/x%20y.Json", "application/json",
       "inline; filename=\"x y.Json\""},
      // A name that cannot stand between quotes goes out only in the extended form.
      {"q/say\"hi\".txt", "/cache/q/say%22hi%22.txt", "text/plain",
       "inline; filename*=UTF-8''say%22hi%22.txt"},
      // A name ending in a dot: the format is what follows the dot before it.
      {"r/a.b.", "/cache/r/a.b.", "application/octet-stream", "inline; filename=\"a.b.\""},
      {"r/c..", "/cache/r/c..", "application/octet-stream", "inline; filename=\"c..\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string content = "content of " + c.file;
    put(c.file, content);
    const HttpReply r = curl(c.request, {"-H", std::string("Origin: ") + page_origin});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), c.content_type);
    EXPECT_EQ(r.header("content-disposition"), c.disposition);
    EXPECT_EQ(r.header("content-length"), std::to_string(content.size()));
    EXPECT_EQ(r.header("access-control-allow-origin"), page_origin);
    EXPECT_FALSE(r.header("accept-ranges"));
    EXPECT_EQ(r.body, content);
  }
}

TEST_F(CachedDocumentTest, IgnoresRangesAndServesEmptyFiles) {
  put("r/ten.txt", "0123456789");
  const HttpReply ranged = curl("/cache/r/ten.txt", {"-r", "2-4"});
  EXPECT_EQ(ranged.status, 200);
  EXPECT_EQ(ranged.body, "0123456789");

  put("r/empty.txt", "");
  const HttpReply empty = curl("/cache/r/empty.txt");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("content-length"), "0");
  EXPECT_EQ(empty.body, "");
}

TEST_F(CachedDocumentTest, MissingAndRefusedPiecesAreNotFound) {
  // Files outside the cache folder that a ".." would reach.
  write_file(m_cache.parent_path() / "secret.pdf", "secret");
  write_file(m_cache.parent_path() / "b" / "secret.pdf", "secret");
  struct Case {
    std::string request;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/cache/reports/abc.pdf", R"({"error":"Cache not found","format":"pdf","id":"abc"})"},
      {"/cache/../secret.pdf", R"({"error":"Cache not found","format":"pdf","id":"secret"})"},
      {"/cache/%2E%2E/secret.pdf", R"({"error":"Cache not found","format":"pdf","id":"secret"})"},
      {"/cache/a%2F..%2Fb/secret.pdf",
       R"({"error":"Cache not found","format":"pdf","id":"secret"})"},
      {"/cache/a%5C..%5Cb/x.pdf", R"({"error":"Cache not found","format":"pdf","id":"x"})"},
      {"/cache/x/..%2F..%2Fsecret.pdf",
       R"({"error":"Cache not found","format":"pdf","id":"../../secret"})"},
      {"/cache/C:/notes.txt", R"({"error":"Cache not found","format":"txt","id":"notes"})"},
      {"/cache/x/a%00b.pdf", R"({"error":"Cache not found","format":"pdf","id":"a\u0000b"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const HttpReply r = curl(c.request, {"--path-as-is"});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(CachedDocumentTest, AFolderInPlaceOfTheFileIsAReadFailure) {
  std::filesystem::create_directories(m_cache / "reports" / "abc.pdf");
  const HttpReply r = curl("/cache/reports/abc.pdf");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(
      r.body,
      R"j({"error":"Failed to read file: Is a directory (os error 21)","format":"pdf","id":"abc"})j");
}

TEST_F(CachedDocumentTest, OtherShapesGoToTheLocalFileRoute) {
  // Three segments, or no dot in the last one: the local file route answers (its 404 names a
  // path, not a cache id).
  for (const std::string request :
       {"/cache/a/b/c.pdf", "/cache/a/readme", "/cache/a/.pdf", "/cache/a/b.", "/cache//x.pdf"}) {
    SCOPED_TRACE(request);
    const HttpReply r = curl(request);
    EXPECT_EQ(r.status, 404);
    EXPECT_NE(r.body.find(R"("error":"File not found")"), std::string::npos) << r.body;
  }
}

class LocalFileTest : public GatewayTest {
 protected:
  void SetUp() override {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
    m_bytes = bytes;
    m_file = write_file(m_home.path() / "docs" / "thousand.pdf", bytes);
    start();
  }
  std::string m_bytes;
  std::filesystem::path m_file;
};

TEST_F(LocalFileTest, RangesAsTheHeaderSelectsThem) {
  struct Case {
    std::vector<std::string> args;  // how curl sends the range
    int status;
    std::uint64_t start = 0;  // expected bytes for 206
    std::uint64_t end = 0;
  };
  const auto header = [](const std::string& value) {
    return std::vector<std::string>{"-H", "Range: " + value};
  };
  const std::vector<Case> cases = {
      {{}, 200},
      {{"-r", "0-99"}, 206, 0, 99},
      {header("bytes=0-99"), 206, 0, 99},
      {{"-r", "500-"}, 206, 500, 999},
      {header("bytes=900-5000"), 206, 900, 999},
      {{"-r", "-100"}, 206, 900, 999},
      {header("bytes=-5000"), 206, 0, 999},
      {header("bytes=999-999"), 206, 999, 999},
      {header("bytes=1000-"), 200},
      {header("bytes=600-500"), 200},
      {header("bytes=abc"), 200},
      {header("Bytes=0-99"), 200},
      {header("items=0-9"), 200},
      {header("bytes =0-99"), 200},
      {header("bytes=abc-99"), 206, 0, 99},
      {header("bytes=-"), 206, 0, 999},
      {header("bytes=0-99,200-299"), 206, 0, 999},
      {header("bytes=+5-+9"), 206, 5, 9},
      {header("bytes=-0"), 200},
      {header("bytes=18446744073709551616-"), 206, 0, 999},
      {header("bytes=\t5-9"), 206, 0, 9},
      {header("bytes=5-9\xC3\xA9"), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no range") : c.args.back());
    const HttpReply r = curl("/cache/" + m_file.string(), c.args);
    ASSERT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("content-type"), "application/pdf");
    EXPECT_EQ(r.header("accept-ranges"), "bytes");
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    EXPECT_EQ(r.header("access-control-allow-methods"), "GET, HEAD, OPTIONS");
    EXPECT_EQ(r.header("access-control-allow-headers"), "Range, Content-Type");
    EXPECT_EQ(r.header("content-disposition"), "inline; filename=\"thousand.pdf\"");
    EXPECT_EQ(r.count("content-length"), 1u);
    if (c.status == 200) {
      EXPECT_FALSE(r.header("content-range"));
      EXPECT_EQ(r.header("content-length"), "1000");
      EXPECT_EQ(r.body, m_bytes);
    } else {
      const std::uint64_t length = c.end - c.start + 1;
      EXPECT_EQ(r.header("content-range"),
                "bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) + "/1000");
      EXPECT_EQ(r.header("content-length"), std::to_string(length));
      EXPECT_EQ(r.body, m_bytes.substr(c.start, length));
    }
  }
}

TEST_F(LocalFileTest, HeadersComeInTheirOrder) {
  const HttpReply r = curl("/cache/" + m_file.string(), {"-r", "0-9"});
  std::vector<std::string> names = r.names();
  std::erase(names, "date");
  EXPECT_EQ(names, (std::vector<std::string>{
                       "content-type", "accept-ranges", "content-range", "content-length",
                       "access-control-allow-origin", "access-control-allow-methods",
                       "access-control-allow-headers", "content-disposition",
                       "content-security-policy", "x-content-type-options", "vary"}));
}

TEST_F(LocalFileTest, AnEmptyFileIsAlwaysWhole) {
  const auto empty = write_file(m_home.path() / "docs" / "empty.txt", "");
  for (const std::string range : {"bytes=0-", "bytes=-1", "bytes=0-0", "bytes=-"}) {
    SCOPED_TRACE(range);
    const HttpReply r = curl("/cache/" + empty.string(), {"-H", "Range: " + range});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-length"), "0");
    EXPECT_EQ(r.body, "");
  }
}

TEST_F(LocalFileTest, TypesAndNamesByThePathsLastComponent) {
  struct Case {
    std::string name;
    std::string request_name;  // as it goes into the URL
    std::string content_type;
    std::string disposition;
  };
  const std::vector<Case> cases = {
      {"Report.PDF", "Report.PDF", "application/octet-stream", "filename=\"Report.PDF\""},
      {"photo.jpeg", "photo.jpeg", "image/jpeg", "filename=\"photo.jpeg\""},
      {"logo.svg", "logo.svg", "image/svg+xml", "filename=\"logo.svg\""},
      {".bashrc", ".bashrc", "application/octet-stream", "filename=\".bashrc\""},
      {"README", "README", "application/octet-stream", "filename=\"README\""},
      {"\xE6\x8A\xA5\xE5\x91\x8A 1.txt", "%E6%8A%A5%E5%91%8A%201.txt", "text/plain",
       "filename*=UTF-8''%E6%8A%A5%E5%91%8A%201.txt"},
      {"a\"b.txt", "a%22b.txt", "text/plain", "filename*=UTF-8''a%22b.txt"},
      {"back\\slash.txt", "back%5Cslash.txt", "text/plain", "filename*=UTF-8''back%5Cslash.txt"},
      {"tab\tname.txt", "tab%09name.txt", "text/plain", "filename*=UTF-8''tab%09name.txt"},
      // The path is decoded once: "%25" is a "%" of the name.
      {"100%41.txt", "100%2541.txt", "text/plain", "filename=\"100%41.txt\""},
      {"a%2fb.txt", "a%252fb.txt", "text/plain", "filename=\"a%2fb.txt\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = write_file(m_home.path() / "named" / c.name, "x");
    const HttpReply r = curl("/cache/" + (m_home.path() / "named").string() + "/" + c.request_name);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), c.content_type);
    EXPECT_EQ(r.header("content-disposition"), "inline; " + c.disposition);
    EXPECT_TRUE(m_shell.is_allowed_in_fs_scope(file));
    EXPECT_TRUE(m_shell.is_allowed_in_asset_scope(file));
  }
}

TEST_F(LocalFileTest, RefusedAndMissingPaths) {
  const std::string dir = (m_home.path() / "docs").string();
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/cache/" + dir + "/missing.pdf", 404,
       R"({"error":"File not found","path":")" + dir + R"(/missing.pdf"})"},
      {"/cache/", 404, R"({"error":"File not found","path":""})"},
      {"/cache/" + dir + "/x%FFy", 400,
       R"({"decode_error":"invalid utf-8 sequence of 1 bytes from index )" +
           std::to_string(dir.size() + 2) + R"(","encoded_path":")" + dir +
           R"(/x%FFy","error":"Invalid file path encoding"})"},
      {"/cache/" + dir + "/x%E6%88", 400,
       R"({"decode_error":"incomplete utf-8 byte sequence from index )" +
           std::to_string(dir.size() + 2) + R"(","encoded_path":")" + dir +
           R"(/x%E6%88","error":"Invalid file path encoding"})"},
      // Decoded once: an encoded "%" stays a "%".
      {"/cache/" + dir + "/x%25FF", 404,
       R"({"error":"File not found","path":")" + dir + "/x%FF" + R"("})"},
      {"/cache/" + m_file.string() + "%2500.txt", 404,
       R"({"error":"File not found","path":")" + m_file.string() + R"(%00.txt"})"},
      // A NUL would cut the path to an existing file.
      {"/cache/" + m_file.string() + "%00.txt", 404,
       R"({"error":"File not found","path":")" + m_file.string() + R"(\u0000.txt"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const HttpReply r = curl(c.request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_FALSE(r.header("access-control-allow-origin"));
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_TRUE(m_shell.calls().empty()) << "no scope was touched";
}

TEST_F(LocalFileTest, AFolderFailsTheWholeReadButIsAllowedFirst) {
  const std::filesystem::path dir = m_home.path() / "docs";
  const HttpReply r = curl("/cache/" + dir.string());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"j({"error":"Failed to read file: Is a directory (os error 21)",)j"
                    R"j("error_kind":"IsADirectory","path":")j" +
                        dir.string() + R"("})");
  EXPECT_TRUE(m_shell.is_allowed_in_fs_scope(dir));

  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  if (st.st_size > 0) {
    const HttpReply ranged = curl("/cache/" + dir.string(), {"-r", "0-0"});
    EXPECT_EQ(ranged.status, 500);
    EXPECT_EQ(ranged.body,
              R"j({"error":"Failed to read file range: Is a directory (os error 21)"})j");
  }
}

TEST_F(LocalFileTest, AFailedScopeCallIsRetriedAndOnlyLogged) {
  m_shell.fail_next("allow_file_in_fs_scope", "scope busy");
  m_shell.fail_always("allow_file_in_asset_scope", "scope closed");
  const HttpReply r = curl("/cache/" + m_file.string());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, m_bytes);
  EXPECT_TRUE(m_shell.is_allowed_in_fs_scope(m_file)) << "the second attempt succeeded";
  EXPECT_FALSE(m_shell.is_allowed_in_asset_scope(m_file));
  std::size_t fs_calls = 0;
  std::size_t asset_calls = 0;
  for (const auto& call : m_shell.calls()) {
    fs_calls += call.operation == "allow_file_in_fs_scope";
    asset_calls += call.operation == "allow_file_in_asset_scope";
  }
  EXPECT_EQ(fs_calls, 2u);
  EXPECT_EQ(asset_calls, 2u);
}

TEST_F(LocalFileTest, ALargeFileStreamsWholeAndByRange) {
  // Larger than one write, so that it goes out straight from the file.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  const auto file = write_file(m_home.path() / "big.bin", big);
  const HttpReply whole = curl("/cache/" + file.string());
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), big.size());
  EXPECT_TRUE(whole.body == big);
  const HttpReply part = curl("/cache/" + file.string(), {"-r", "1000-2099999"});
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == big.substr(1000, 2099000));
}

// Nothing that the two routes send may run script at the gateway's origin or be sniffed into
// something that does: an .html or .svg file on disk would otherwise read every other file.
TEST_F(LocalFileTest, EveryReplyOfTheFileRoutesIsSandboxed) {
  const auto cache = m_home.path() / "data" / std::string(build::identifier) / "data_cache";
  write_file(cache / "pages" / "page.html", "<script>fetch('/cache/etc/passwd')</script>");
  std::filesystem::create_directories(cache / "pages" / "folder.pdf");
  const auto page = write_file(m_home.path() / "dl" / "page.svg", "<svg></svg>");
  const std::string dir = (m_home.path() / "dl").string();
  struct Case {
    std::string request;
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {"/cache/pages/page.html", {}, 200},
      {"/cache/pages/missing.html", {}, 404},
      {"/cache/pages/folder.pdf", {}, 500},
      {"/cache/" + page.string(), {}, 200},
      {"/cache/" + page.string(), {"-r", "0-3"}, 206},
      {"/cache/" + dir + "/missing.svg", {}, 404},
      {"/cache/" + dir + "/x%FF.svg", {}, 400},
      {"/cache/" + dir, {}, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-H", std::string("Origin: ") + page_origin});
    const HttpReply r = curl(c.request, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("content-security-policy"), "sandbox");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
  }
}

// Only regular files are opened: opening a device runs its driver, and a FIFO's open wakes the
// writer waiting on the other side. Regular files that report no size (procfs) are read to
// their end.
TEST_F(LocalFileTest, OnlyRegularFilesAreOpened) {
  const auto fifo = m_home.path() / "special" / "pipe.txt";
  std::filesystem::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer that waits for a reader to open the FIFO.
  std::atomic<bool> writer_opened{false};
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    writer_opened = true;
    if (fd >= 0) ::close(fd);
  });

  const auto socket_path = m_home.path() / "special" / "socket.txt";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const std::string not_regular = R"("error":"Failed to read file: not a regular file",)"
                                  R"("error_kind":"InvalidInput")";
  for (const std::filesystem::path& path :
       {std::filesystem::path("/dev/null"), std::filesystem::path("/dev/zero"), fifo,
        socket_path}) {
    SCOPED_TRACE(path.string());
    const HttpReply whole = curl("/cache/" + path.string());
    EXPECT_EQ(whole.status, 500);
    EXPECT_NE(whole.body.find(not_regular), std::string::npos) << whole.body;
    const HttpReply ranged = curl("/cache/" + path.string(), {"-r", "0-9"});
    EXPECT_EQ(ranged.status, 500);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(writer_opened) << "the FIFO was opened";
  // Let the writer go.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
  ::close(listener);

  // procfs reports a size of 0 for files that hold text.
  std::ifstream status_file("/proc/self/status");
  const std::string first_line = [&] {
    std::string line;
    std::getline(status_file, line);
    return line;
  }();
  ASSERT_TRUE(first_line.starts_with("Name:"));
  const HttpReply status = curl("/cache//proc/self/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_TRUE(status.body.starts_with(first_line + "\n")) << status.body;
  EXPECT_EQ(status.header("content-length"), std::to_string(status.body.size()));
  const HttpReply part = curl("/cache//proc/self/status", {"-r", "0-4"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "Name:");
  EXPECT_TRUE(part.header("content-range")->starts_with("bytes 0-4/"))
      << *part.header("content-range");
}

TEST_F(CachedDocumentTest, OnlyRegularFilesAreOpened) {
  const auto fifo = m_cache / "special" / "pipe.txt";
  std::filesystem::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", m_cache / "special" / "zero.bin");
  for (const std::string name : {"pipe.txt", "zero.bin"}) {
    SCOPED_TRACE(name);
    const HttpReply r = curl("/cache/special/" + name);
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find(R"("error":"Failed to read file: not a regular file")"),
              std::string::npos)
        << r.body;
  }
  // A document that reports no size is read to its end.
  std::filesystem::create_symlink("/proc/self/status", m_cache / "special" / "status.txt");
  const HttpReply status = curl("/cache/special/status.txt");
  EXPECT_EQ(status.status, 200);
  EXPECT_TRUE(status.body.starts_with("Name:")) << status.body;
  EXPECT_EQ(status.header("content-length"), std::to_string(status.body.size()));
}

}  // namespace
}  // namespace velqo::test
