// The JSON body reader of the POST routes, with handlers installed in the route slots the way
// the model routes fill them: a record reader, a late answer from another thread, a stream.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "gateway/server/body_reader.hpp"
#include "gateway_fixture.hpp"

namespace velqo::test {
namespace {

struct Probe {
  std::string name;
  std::optional<std::int64_t> count;
};

}  // namespace
}  // namespace velqo::test

template <>
struct velqo::core::json::Record<velqo::test::Probe> {
  static constexpr std::string_view name = "Probe";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields = std::make_tuple(field("name", &velqo::test::Probe::name),
                                                 field("count", &velqo::test::Probe::count));
};

namespace velqo::test {
namespace {

using gateway::server::JsonRequest;
using gateway::server::Responder;
using gateway::server::Response;
using gateway::server::StreamBody;

// Pieces handed over from a thread of its own, one per pull.
class CountingStream final : public StreamBody {
 public:
  explicit CountingStream(int pieces) : m_left(pieces) {}
  ~CountingStream() override {
    if (m_worker.joinable()) m_worker.join();
  }
  void pull(Sink next) override {
    if (m_worker.joinable()) m_worker.join();
    const int n = m_left--;
    m_worker = std::thread([n, next = std::move(next)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (n <= 0)
        next(std::nullopt);
      else
        next("data: " + std::to_string(n) + "\n\n");
    });
  }

 private:
  int m_left;
  std::thread m_worker;
};

class BodyReaderTest : public GatewayTest {
 protected:
  void SetUp() override {
    gateway::server::GatewaySettings settings;
    // Reads the record and echoes it, with the wildcard origin that some handlers set.
    settings.handlers.list_models = [](JsonRequest request, Responder responder) {
      auto probe = gateway::server::read_record<Probe>(request);
      if (!probe) return std::move(responder).send(std::move(probe.error()));
      core::json::Writer w;
      w.begin_object().member("name", probe->name).member("size", request.text.size());
      w.end_object();
      Response r = Response::text(200, "application/json", std::move(w).take());
      r.add_header("Access-Control-Allow-Origin", "*");
      std::move(responder).send(std::move(r));
    };
    // Answers later, from another thread.
    settings.handlers.copilot = [this](JsonRequest, Responder responder) {
      std::lock_guard lock(m_mutex);
      m_late.emplace_back([responder = std::move(responder)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::move(responder).send(Response::text(200, "text/plain", "late"));
      });
    };
    // Drops the responder without answering.
    settings.handlers.connectivity_check = [](JsonRequest, Responder) {};
    settings.handlers.ai_command = [](JsonRequest, Responder responder) {
      Response r;
      r.add_header("Content-Type", "text/event-stream");
      r.add_header("Cache-Control", "no-cache");
      r.add_header("Connection", "keep-alive");
      r.body = std::make_unique<CountingStream>(3);
      std::move(responder).send(std::move(r));
    };
    settings.handlers.chat_send = [](JsonRequest, Responder) {
      throw std::runtime_error("handler failure");
    };
    start(std::move(settings));
  }
  void TearDown() override {
    std::lock_guard lock(m_mutex);
    for (auto& t : m_late) t.join();
  }

  HttpReply post(const std::string& path, const std::string& content_type, const std::string& body,
                 std::vector<std::string> extra = {}) {
    const std::filesystem::path file = m_home.path() / "request-body";
    std::ofstream(file, std::ios::binary) << body;
    std::vector<std::string> args = {"-X", "POST", "--data-binary", "@" + file.string()};
    if (!content_type.empty()) args.insert(args.end(), {"-H", "Content-Type: " + content_type});
    args.insert(args.end(), extra.begin(), extra.end());
    return curl(path, args);
  }

  std::mutex m_mutex;
  std::vector<std::thread> m_late;
};

TEST_F(BodyReaderTest, OnlyJsonMediaTypesAreRead) {
  struct Case {
    std::string content_type;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"text/plain", false},
      {"application", false},
      {"application/jsonx", false},
      {"application/x-json", false},
      {"/json", false},
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"APPLICATION/JSON", true},
      {"text/json", true},
      {"application/vnd.api+json", true},
      // Parameters must parse as "name=value", the value a token or a quoted string.
      {"application/json; charset", false},
      {"application/json; charset=", false},
      {"application/json; =utf-8", false},
      {"application/json; charset=utf-8 x", false},
      {"application/json; charset=\"utf-8", false},
      {"application/json; a b=c", false},
      {"application/json;charset=UTF-8;q=1", true},
      {"application/json; charset=\"utf-8\"", true},
      {"application/json; x=\"a;\\\"b\"", true},
      {"application/json;", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    const HttpReply r =
        post("/api/models/list/", c.content_type, R"({"name":"a"})",
             c.content_type.empty() ? std::vector<std::string>{"-H", "Content-Type:"}
                                    : std::vector<std::string>{});
    if (c.accepted) {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, R"({"name":"a","size":12})");
    } else {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.body, "Content type error");
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
  }
}

TEST_F(BodyReaderTest, TheLimitIsTwoMebibytes) {
  // A JSON text of exactly the limit: {"name":"aaa...a"}
  const std::size_t frame = std::string(R"({"name":""})").size();
  const std::string at_limit = R"({"name":")" + std::string(2'097'152 - frame, 'a') + R"("})";
  ASSERT_EQ(at_limit.size(), 2'097'152u);
  const HttpReply read = post("/api/models/list/", "application/json", at_limit);
  EXPECT_EQ(read.status, 200);
  EXPECT_NE(read.body.find(R"("size":2097152)"), std::string::npos);

  const std::string over = at_limit + " ";
  const HttpReply declared = post("/api/models/list/", "application/json", over);
  EXPECT_EQ(declared.status, 413);
  EXPECT_EQ(declared.body,
            "JSON payload (2097153 bytes) is larger than allowed (limit: 2097152 bytes).");

  const HttpReply grown =
      post("/api/models/list/", "application/json", over, {"-H", "Transfer-Encoding: chunked"});
  EXPECT_EQ(grown.status, 413);
  EXPECT_EQ(grown.body, "JSON payload has exceeded limit (2097152 bytes).");

  // The server goes on after both.
  EXPECT_EQ(post("/api/models/list/", "application/json", R"({"name":"b"})").status, 200);
}

TEST_F(BodyReaderTest, FaultsOfTheTextAndTheRecordCarryTheirPosition) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::string not_json = "{\n  \"name\": tru\n}";
  const auto parsed = core::json::parse(not_json);
  ASSERT_FALSE(parsed);
  const std::vector<Case> cases = {
      {not_json, "Json deserialize error: " + parsed.error().describe()},
      {"", "Json deserialize error: " + core::json::parse("").error().describe()},
      {"{\n  \"name\": \"a\",\n}", "Json deserialize error: trailing comma at line 3 column 1"},
      {R"({"count": 1})", "Json deserialize error: missing field `name` at line 1 column 12"},
      {"{\"name\": \"a\",\n \"name\": \"b\"}",
       "Json deserialize error: duplicate field `name` at line 2 column 12"},
      {R"({"name": 5})",
       "Json deserialize error: invalid type: integer `5`, expected a string at line 1 column 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const HttpReply r = post("/api/models/list/", "application/json", c.body,
                             {"-H", std::string("Origin: ") + page_origin});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, c.expected);
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("access-control-allow-origin"), page_origin);
  }
}

TEST_F(BodyReaderTest, AFailureWhileReadingTheBodyIsReported) {
  const HttpReply r = raw_reply("POST /api/models/list/ HTTP/1.1\r\nHost: " + host() +
                                "\r\nContent-Type: application/json\r\n"
                                "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n");
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.body.starts_with("Error that occur during reading payload: ")) << r.body;
  EXPECT_GT(r.body.size(), std::string("Error that occur during reading payload: ").size());
}

TEST_F(BodyReaderTest, AHandlersWildcardOriginBecomesTheCallersOrigin) {
  const HttpReply with = post("/api/models/list/", "application/json", R"({"name":"a"})",
                              {"-H", std::string("Origin: ") + page_origin});
  EXPECT_EQ(with.header("access-control-allow-origin"), page_origin);
  EXPECT_EQ(with.count("access-control-allow-origin"), 1u);
  const HttpReply without = post("/api/models/list/", "application/json", R"({"name":"a"})");
  EXPECT_EQ(without.header("access-control-allow-origin"), "*");
}

TEST_F(BodyReaderTest, HandlersMayAnswerLaterFromAnotherThread) {
  const HttpReply r = post("/api/ai/copilot/", "application/json", "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "late");
}

TEST_F(BodyReaderTest, AHandlerThatFailsOrForgetsToAnswerGets500) {
  EXPECT_EQ(post("/api/models/connectivity/check/", "application/json", "{}").status, 500);
  EXPECT_EQ(post("/api/chat/send/", "application/json", "{}").status, 500);
  EXPECT_EQ(post("/api/models/list/", "application/json", R"({"name":"a"})").status, 200);
}

TEST_F(BodyReaderTest, AStreamedBodyGoesOutChunkedPieceByPiece) {
  const std::string answer = raw("POST /api/ai/command/ HTTP/1.1\r\nHost: " + host() +
                                 "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                 "Connection: close\r\n\r\n{}");
  const std::size_t end = answer.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  const HttpReply head = parse_head(answer.substr(0, end));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("transfer-encoding"), "chunked");
  EXPECT_EQ(head.header("content-type"), "text/event-stream");
  EXPECT_FALSE(head.header("content-length"));
  const std::vector<std::string> names = head.names();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"content-type", "cache-control", "connection"}));
  EXPECT_EQ(head.header("connection"), "close") << "the request asked to close";
  EXPECT_EQ(answer.substr(end + 4),
            "9\r\ndata: 3\n\n\r\n9\r\ndata: 2\n\n\r\n9\r\ndata: 1\n\n\r\n0\r\n\r\n");

  // curl reads the same stream whole.
  const HttpReply r = post("/api/ai/command/", "application/json", "{}");
  EXPECT_EQ(r.body, "data: 3\n\ndata: 2\n\ndata: 1\n\n");
}

}  // namespace
}  // namespace velqo::test
