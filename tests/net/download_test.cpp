// Downloads against the local server: the events and their payloads, progress in whole percent,
// the file as curl writes it, failures that leave an earlier file in place, and cancelling.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net_fixture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::test {
namespace {

namespace fs = std::filesystem;
using core::json::Value;
using namespace std::chrono_literals;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class NetDownload : public NetFixture {
 protected:
  ~NetDownload() override {
    // The tasks are done with the registry once their ids have gone.
    wait_until([&] { return call("list_downloads", "{}").json == "[]"; });
  }

  // Starts a download; the id it answers with.
  std::string start(const std::string& url, const fs::path& path) {
    const Value answer =
        value_of("download", R"({"url":)" + core::json::Writer().value(url).str() + R"(,"path":)" +
                                 core::json::Writer().value(path.string()).str() + "}");
    EXPECT_TRUE(answer.find("success")->as_bool());
    return text_of(answer, "id");
  }
  // The events of one download, in order.
  std::vector<std::pair<std::string, Value>> story(const std::string& id) const {
    std::vector<std::pair<std::string, Value>> out;
    for (const auto& event : shell.events()) {
      if (!event.name.starts_with("download-")) continue;
      Value payload = parsed(event.payload);
      if (text_of(payload, "id") == id) out.emplace_back(event.name, std::move(payload));
    }
    return out;
  }
  // The final event, once it has come.
  std::pair<std::string, Value> end_of(const std::string& id) {
    EXPECT_TRUE(wait_until([&] {
      const auto s = story(id);
      return !s.empty() &&
             (s.back().first == "download-complete" || s.back().first == "download-error");
    }));
    const auto s = story(id);
    return s.empty() ? std::pair<std::string, Value>{} : s.back();
  }
  std::vector<std::uint64_t> progress(const std::string& id, std::string_view member) const {
    std::vector<std::uint64_t> out;
    for (const auto& [name, payload] : story(id))
      if (name == "download-progress") out.push_back(payload.find(member)->as_unsigned());
    return out;
  }
  // Files of the folder other than the target: a partial file left behind would be one.
  static std::vector<std::string> others(const fs::path& folder, const fs::path& target) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path() != target) out.push_back(entry.path().filename().string());
    return out;
  }

  TempDir dir;
};

TEST_F(NetDownload, WritesTheBodyAsCurlDoesAndReportsStartProgressAndCompletion) {
  const std::string url = server_url("/bytes?size=3000000");
  const fs::path target = dir.path() / "new" / "folders" / "file.bin";
  std::string id;
  const std::string out = captured_stdout([&] {
    id = start(url, target);
    EXPECT_EQ(end_of(id).first, "download-complete");
  });
  EXPECT_TRUE(id.starts_with("download-"));
  const fs::path reference = dir.path() / "curl.bin";
  curl_body({"-o", reference.string(), url});
  EXPECT_EQ(contents(target), contents(reference));
  EXPECT_EQ(fs::file_size(target), 3000000u);
  EXPECT_EQ(others(target.parent_path(), target).size(), 0u);

  const auto s = story(id);
  EXPECT_EQ(s.front().first, "download-started");
  EXPECT_EQ(shell.events().front().payload,
            R"({"id":")" + id + R"(","file_path":")" + target.string() + R"(","success":true})");
  EXPECT_EQ(keys_of(s[1].second),
            (std::vector<std::string>{"id", "progress", "downloaded", "total"}));
  EXPECT_EQ(progress(id, "downloaded").back(), 3000000u);
  EXPECT_EQ(progress(id, "progress").back(), 100u);
  EXPECT_EQ(progress(id, "total").front(), 3000000u);
  EXPECT_EQ(keys_of(s.back().second), (std::vector<std::string>{"id", "file_path", "success"}));
  EXPECT_NE(out.find("[DOWNLOAD] Generated download_id=" + id + ", path_buf=\"" + target.string() +
                     "\"\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[DOWNLOAD] Content length: 3000000 bytes\n"), std::string::npos);
  EXPECT_NE(out.find("[DOWNLOAD] Progress: 100% (3000000/3000000 bytes) for download_id=" + id),
            std::string::npos);
  EXPECT_NE(out.find("[DOWNLOAD] Removed from active downloads. Remaining count: 0\n"),
            std::string::npos);
  // A password in the URL is not printed.
  const std::string with_password =
      "http://user:s3cret@127.0.0.1:" + std::to_string(net_server().number("listening ")) +
      "/bytes?size=10";
  const std::string quiet = captured_stdout([&] {
    EXPECT_EQ(end_of(start(with_password, dir.path() / "p.bin")).first, "download-complete");
  });
  EXPECT_EQ(quiet.find("s3cret"), std::string::npos) << quiet;
  // Nor a cookie the server sets.
  const std::string cookies = captured_stdout([&] {
    EXPECT_EQ(end_of(start(server_url("/headers"), dir.path() / "h.txt")).first,
              "download-complete");
  });
  EXPECT_NE(cookies.find(R"("Set-Cookie": "***")"), std::string::npos) << cookies;
  EXPECT_EQ(cookies.find("b=2"), std::string::npos) << cookies;
  EXPECT_NE(quiet.find("url=http://user:***@127.0.0.1:"), std::string::npos) << quiet;
}

TEST_F(NetDownload, ProgressIsWholePercentTruncatedAndItsLinesComeInStepsOfFive) {
  struct Case {
    std::string query;
    std::vector<std::uint64_t> percents;
    std::size_t lines;
  };
  for (const Case& c : std::vector<Case>{{"sizes=300,300,400", {30, 60, 100}, 3},
                                         {"sizes=29,71", {28, 100}, 2},
                                         {"sizes=1,1,1,97", {1, 2, 3, 100}, 1}}) {
    std::string id;
    const std::string out = captured_stdout([&] {
      id = start(server_url("/pieces?" + c.query), dir.path() / "p.bin");
      EXPECT_EQ(end_of(id).first, "download-complete");
    });
    EXPECT_EQ(progress(id, "progress"), c.percents) << c.query;
    std::size_t lines = 0;
    for (std::size_t at = out.find("[DOWNLOAD] Progress: "); at != std::string::npos;
         at = out.find("[DOWNLOAD] Progress: ", at + 1))
      ++lines;
    EXPECT_EQ(lines, c.lines) << c.query << out;
  }
}

TEST_F(NetDownload, WithoutALengthTotalAndProgressAreZeroAndAnEmptyBodyMakesAnEmptyFile) {
  std::string id;
  const std::string out = captured_stdout([&] {
    id = start(server_url("/bytes?size=2000000&length=0"), dir.path() / "n.bin");
    EXPECT_EQ(end_of(id).first, "download-complete");
  });
  EXPECT_EQ(progress(id, "total"), std::vector<std::uint64_t>(progress(id, "total").size(), 0));
  EXPECT_EQ(progress(id, "progress"), std::vector<std::uint64_t>(progress(id, "total").size(), 0));
  EXPECT_EQ(progress(id, "downloaded").back(), 2000000u);
  EXPECT_EQ(out.find("[DOWNLOAD] Progress: "), std::string::npos);

  const std::string empty = start(server_url("/bytes?size=0"), dir.path() / "e.bin");
  EXPECT_EQ(end_of(empty).first, "download-complete");
  EXPECT_TRUE(progress(empty, "progress").empty());
  EXPECT_EQ(fs::file_size(dir.path() / "e.bin"), 0u);
}

TEST_F(NetDownload, AnyStatusButTwoHundredFailsAndLeavesTheEarlierFileAsItWas) {
  const fs::path target = dir.path() / "kept.txt";
  std::ofstream(target) << "earlier";
  struct Case {
    std::string path;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"/status/404", "Server returned error status: 404 Not Found"},
           {"/status/206", "Server returned error status: 206 Partial Content"},
           {"/status/204", "Server returned error status: 204 No Content"},
           {"/status/599", "Server returned error status: 599 <unknown status code>"}}) {
    const std::string id = start(server_url(c.path), target);
    const auto [name, payload] = end_of(id);
    EXPECT_EQ(name, "download-error") << c.path;
    EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"id", "file_path", "success", "error"}));
    EXPECT_FALSE(payload.find("success")->as_bool());
    EXPECT_EQ(text_of(payload, "error"), c.error);
  }
  const std::string unreachable = start(closed_url(), target);
  EXPECT_EQ(end_of(unreachable).first, "download-error");
  EXPECT_EQ(contents(target), "earlier");
  EXPECT_EQ(others(dir.path(), target).size(), 0u);
}

TEST_F(NetDownload, AReplacedFileKeepsItsPermissionsAndALinkIsWrittenThrough) {
  const fs::path target = dir.path() / "target.bin";
  std::ofstream(target) << "earlier";
  constexpr auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(target, mode);
  const fs::path link = dir.path() / "link.bin";
  fs::create_symlink(target, link);
  EXPECT_EQ(end_of(start(server_url("/bytes?size=5"), link)).first, "download-complete");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contents(target), curl_body({server_url("/bytes?size=5")}));
  EXPECT_EQ(fs::status(target).permissions(), mode);
  EXPECT_EQ(others(dir.path(), target), std::vector<std::string>{"link.bin"});
}

TEST_F(NetDownload, ACancelEndsAStalledDownloadAtOnceAndTheEarlierFileSurvives) {
  const fs::path target = dir.path() / "kept.bin";
  std::ofstream(target) << "earlier";
  const std::string id = start(server_url("/stall"), target);
  ASSERT_TRUE(wait_until([&] { return !progress(id, "downloaded").empty(); }));
  EXPECT_EQ(call("list_downloads", "{}"), resolved(R"([")" + id + R"("])"));
  const auto cancelled_at = std::chrono::steady_clock::now();
  const std::string reply =
      R"({"id":")" + id + R"(","file_path":")" + target.string() + R"(","success":true})";
  EXPECT_EQ(call("cancel_download", R"({"downloadId":")" + id + R"("})"), resolved(reply));
  const auto [name, payload] = end_of(id);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 2s);
  EXPECT_EQ(name, "download-error");
  EXPECT_EQ(text_of(payload, "error"), "Download canceled");
  EXPECT_EQ(contents(target), "earlier");
  EXPECT_TRUE(others(dir.path(), target).empty());

  // A cancel that comes while the head is awaited.
  const std::string mute = start(server_url("/silent"), target);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(call("cancel_download", R"({"downloadId":")" + mute + R"("})").outcome,
            platform::Outcome::resolve);
  EXPECT_EQ(text_of(end_of(mute).second, "error"), "Download canceled");

  ASSERT_TRUE(wait_until([&] { return call("list_downloads", "{}").json == "[]"; }));
  EXPECT_EQ(call("cancel_download", R"({"downloadId":")" + id + R"("})"),
            rejected("Download with ID " + id + " not found"));
}

TEST_F(NetDownload, BadArgumentsRejectAndIdsNeverRepeat) {
  for (const std::string args : {R"({"url":"","path":"x"})", R"({"url":"http://a/","path":""})"}) {
    EXPECT_EQ(call("download", args), rejected("URL and file path are required")) << args;
  }
  std::ofstream(dir.path() / "file") << "x";
  const platform::CallAnswer blocked =
      call("download",
           R"({"url":"http://a/","path":")" + (dir.path() / "file" / "x").string() + R"("})");
  EXPECT_EQ(blocked, rejected("Failed to create directory: Not a directory (os error 20)"));
  EXPECT_TRUE(shell.events().empty());

  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(start(server_url("/bytes?size=10"), dir.path() / "same"));
  for (const std::string& id : ids) EXPECT_EQ(end_of(id).first, "download-complete");
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(contents(dir.path() / "same"), curl_body({server_url("/bytes?size=10")}));
}

}  // namespace
}  // namespace velqo::test
