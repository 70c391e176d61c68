#include "files/scheme.hpp"

#include <unistd.h>

#include "core/percent.hpp"
#include "files_fixture.hpp"
#include "support/log_capture.hpp"

namespace velqo::test {
namespace {

namespace fs = std::filesystem;
using platform::UriRequest;
using platform::UriResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;

class SchemeTest : public FilesFixture {
 protected:
  static UriResponse get(const std::string& uri, std::optional<std::string> range = std::nullopt,
                         std::string method = "GET") {
    UriRequest request{.method = std::move(method), .uri = uri, .headers = {}, .body = {}};
    if (range) request.headers.emplace_back("Range", *range);
    return files::uri_scheme_handler(request);
  }
  static std::string url_of(const fs::path& path) { return "velqo://localhost" + path.native(); }
  // The body as the page receives it: the text, or the bytes the shell streams from the file.
  static std::string body_of(const UriResponse& r) {
    if (!r.file) return r.body;
    std::string out(r.file->length, '\0');
    const ssize_t n =
        ::pread(r.file->fd.get(), out.data(), out.size(), static_cast<off_t>(r.file->offset));
    EXPECT_EQ(n, static_cast<ssize_t>(out.size()));
    return out;
  }
  static Headers file_headers(std::uint64_t length, std::string type) {
    return {{"Content-Length", std::to_string(length)},
            {"Accept-Ranges", "bytes"},
            {"Access-Control-Allow-Origin", "*"},
            {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
            {"Access-Control-Allow-Headers", "Content-Type, Range"},
            {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"},
            {"Content-Type", std::move(type)}};
  }
};

TEST_F(SchemeTest, RangesOfAThousandBytes) {
  const fs::path file = at("k.mp4");
  write_pattern(file, 1000);
  const std::string all = contents(file);
  const struct {
    std::optional<std::string> range;
    int status;
    std::uint64_t first;
    std::uint64_t last;
  } cases[] = {
      {std::nullopt, 200, 0, 999},      {"bytes=0-99", 206, 0, 99},
      {"bytes=900-", 206, 900, 999},    {"bytes=-100", 206, 900, 999},
      {"bytes=-2000", 206, 0, 999},     {"bytes=500-5000", 206, 500, 999},
      {"bytes=1000-1200", 200, 0, 999}, {"bytes=600-500", 200, 0, 999},
      {"bytes=0-1,5-6", 200, 0, 999},   {"Bytes=0-99", 200, 0, 999},
      {"bytes=x-99", 206, 0, 99},       {"bytes=-x", 200, 0, 999},
      {"bytes=-", 200, 0, 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("no range"));
    const UriResponse r = get(url_of(file), c.range);
    EXPECT_EQ(r.status, c.status);
    const std::uint64_t length = c.last - c.first + 1;
    Headers expected = file_headers(length, "video/mp4");
    if (c.status == 206) {
      expected.insert(expected.begin(), {"Content-Range", "bytes " + std::to_string(c.first) + "-" +
                                                              std::to_string(c.last) + "/1000"});
    }
    EXPECT_EQ(r.headers, expected);
    EXPECT_EQ(body_of(r), all.substr(c.first, length));
  }
  // Every method is answered alike.
  EXPECT_EQ(get(url_of(file), "bytes=0-9", "OPTIONS").status, 206);
  // An empty file with a range is the whole (empty) file.
  write(at("empty.txt"), "");
  const UriResponse empty = get(url_of(at("empty.txt")), "bytes=0-10");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.headers, file_headers(0, "text/plain"));
}

TEST_F(SchemeTest, DirectPathsAndTheirFailures) {
  write(at("a b%zz.txt"), "hi");
  // %20 decodes, %zz stays, a query is not part of the path.
  const UriResponse r = get("velqo://localhost" + at("a%20b%zz.txt").native() + "?v=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body_of(r), "hi");

  const Headers not_found{{"Access-Control-Allow-Origin", "*"},
                          {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                          {"Access-Control-Allow-Headers", "Content-Type, Range"}};
  const UriResponse missing = get(url_of(at("missing")));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.headers, not_found);
  EXPECT_EQ(missing.body, "File not found");
  // An escaped NUL names no file (the system would read the path only up to it).
  write(at("secret"), "s");
  EXPECT_EQ(get(url_of(at("secret")) + "%00.png").body, "File not found");

  for (const std::string& uri : {std::string("velqo://localhost/"), url_of(dir.path())}) {
    SCOPED_TRACE(uri);
    const UriResponse folder = get(uri);
    EXPECT_EQ(folder.status, 400);
    EXPECT_EQ(folder.headers, (Headers{{"Access-Control-Allow-Origin", "*"}}));
    EXPECT_EQ(folder.body, "Path is not a file");
  }
  const UriResponse bad = get("velqo://localhost/tmp/%FF");
  EXPECT_EQ(bad.status, 404);
  EXPECT_EQ(bad.headers,
            (Headers{{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}}));
  EXPECT_EQ(bad.body, "Invalid path encoding: /tmp/%FF");
  // /cache2 and /Cache are direct paths.
  EXPECT_EQ(get("velqo://localhost/cache2/a").body, "File not found");
  EXPECT_EQ(get("velqo://localhost/Cache/a").body, "File not found");
}

TEST_F(SchemeTest, DirectRequestsAreLogged) {
  write(at("l.txt"), "0123");
  LogCapture logs({"app::uri"});
  (void)get(url_of(at("l.txt")), "bytes=1-2");
  const std::string path = at("l.txt").native();
  EXPECT_EQ(logs.texts("info"),
            (std::vector<std::string>{"VELQO Protocol: Handling direct file request for " + path,
                                      "VELQO Protocol: File size: 4 bytes",
                                      "VELQO Protocol: Range request: bytes=1-2",
                                      "VELQO Protocol: Serving range 1-2/4 (2 bytes)"}));
  (void)get(url_of(at("none")));
  EXPECT_EQ(logs.texts("warn"),
            std::vector<std::string>{"VELQO Protocol: File not found: " + at("none").native()});
}

TEST_F(SchemeTest, TheCacheFolder) {
  const fs::path cache = user_data / "cache";
  EXPECT_FALSE(fs::exists(cache));
  const UriResponse notice = get("velqo://localhost/cache");
  EXPECT_EQ(notice.status, 200);
  EXPECT_EQ(notice.headers,
            (Headers{{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}}));
  EXPECT_EQ(notice.body, "Cache directory access. Please specify a file.");

  // The first file request makes the folder.
  EXPECT_EQ(get("velqo://localhost/cache/x.png").body, "File not found: x.png");
  EXPECT_TRUE(fs::is_directory(cache));

  write(cache / "a%20b.png", "png");
  write(cache / "sub/page.HTML", "<p>");
  write(cache / "s.js", "1");
  const struct {
    const char* uri;
    const char* type;
    const char* body;
  } served[] = {
      {"velqo://localhost/cache/a%20b.png", "image/png", "png"},
      {"velqo://localhost/cache/sub/page.HTML", "text/html; charset=utf-8", "<p>"},
      {"velqo://localhost/cache/s.js?x=1", "text/javascript; charset=utf-8", "1"},
  };
  for (const auto& c : served) {
    SCOPED_TRACE(c.uri);
    const UriResponse r = get(c.uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", c.type}, {"Access-Control-Allow-Origin", "*"}}));
    EXPECT_EQ(body_of(r), c.body);
  }
}

TEST_F(SchemeTest, TheCacheBranchNeverLeavesItsFolder) {
  const fs::path cache = user_data / "cache";
  write(user_data / "secret.txt", "secret");
  write(cache / "ok.txt", "ok");
  fs::create_directories(cache / "dir");
  fs::create_symlink(user_data / "secret.txt", cache / "link.txt");
  LogCapture logs({"app::uri::cache"});
  const char* refused[] = {
      "velqo://localhost/cache/",
      "velqo://localhost/cache/../secret.txt",
      "velqo://localhost/cache/sub/../../secret.txt",
      "velqo://localhost/cache/./ok.txt",
      "velqo://localhost/cache//ok.txt",
      "velqo://localhost/cache/..%5csecret.txt",
      "velqo://localhost/cache/..\\secret.txt",
      "velqo://localhost/cache/link.txt",
      "velqo://localhost/cache/dir",
      "velqo://localhost/cache/%2e%2e/secret.txt",
  };
  for (const char* uri : refused) {
    SCOPED_TRACE(uri);
    const UriResponse r = get(uri);
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.body.starts_with("File not found: ")) << r.body;
    EXPECT_FALSE(r.file.has_value());
  }
  EXPECT_EQ(logs.texts("info").back(),
            "Cache file not found: " + (cache / "%2e%2e/secret.txt").native());
  EXPECT_EQ(get("velqo://localhost/cache/").body, "File not found: ");
}

TEST_F(SchemeTest, MediaTypes) {
  const struct {
    const char* path;
    const char* direct;
    const char* cache;
  } cases[] = {
      {"a.PNG", "application/octet-stream", "image/png"},
      {"a.mp4", "video/mp4", "video/mp4"},
      {"a.js", "application/javascript", "text/javascript; charset=utf-8"},
      {"x.d/README", "application/octet-stream", "application/octet-stream"},
      {".gitignore", "application/octet-stream", "application/octet-stream"},
      {"a.xml", "application/xml", "text/xml; charset=utf-8"},
      {"a.md", "application/octet-stream", "text/markdown; charset=utf-8"},
      {"a.woff2", "application/octet-stream", "font/woff2"},
      {"a.json", "application/json", "application/json"},
      {"a.css", "text/css", "text/css; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files::uri_mime_type(c.path), c.direct);
    EXPECT_EQ(files::cache_content_type(c.path), c.cache);
  }
}

}  // namespace
}  // namespace velqo::test
