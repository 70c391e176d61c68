// POST /api/chat/send/ against the provider stand-in, read by a page script with a standard
// server-sent-event parser.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "routes_fixture.hpp"

namespace velqo::test {
namespace {

constexpr std::string_view chat_target = "app::server::chat";

struct ChatBody {
  std::string base_url;
  std::optional<std::string> user_id = "u-7";
  std::optional<std::string> model_id = "m-1";
  // The rest of model_config after base_url.
  std::string settings =
      R"("model":"gpt-test","supports_function_calling":false,"temperature":0.7,"top_p":1,)"
      R"("frequency_penalty":0,"presence_penalty":0,"max_tokens":0)";
  std::string tools{};  // the "tools" member's JSON, or empty for none
};

std::string chat_body(const ChatBody& b) {
  std::string out = "{";
  if (b.model_id) out += R"("model_id":)" + json::quote(*b.model_id) + ",";
  out += R"("messages":[{"role":"user","content":"Say hello"}],)";
  if (b.user_id) out += R"("user_id":)" + json::quote(*b.user_id) + ",";
  out += R"("session_id":"s-1","attachment_list":[],"model_config":{"provider":"Stand-In",)";
  out += R"("api_key":)" + json::quote(api_key) + R"(,"base_url":)" + json::quote(b.base_url);
  out += "," + b.settings + "}";
  if (!b.tools.empty()) out += R"(,"tools":)" + b.tools;
  return out + "}";
}

std::string records_as_sent(const std::vector<std::string>& data) {
  std::string out;
  for (const std::string& d : data) out += "data: " + d + "\n\n";
  return out;
}

std::string error_record(std::string_view item_error) {
  return R"({"error":)" + json::quote(item_error) + "}";
}

class ChatRoute : public RoutesFixture {
 protected:
  PageRead chat(const ChatBody& body, PageOptions options = {}) {
    return read_stream("/api/chat/send/", StreamMode::sse, chat_body(body), options);
  }
};

TEST_F(ChatRoute, TheAnswerIsReadByAStandardParserExactlyAsSent) {
  const std::vector<std::string> expected = {
      R"({"c":""})",      R"({"rc":"Thinking… about ünïcödé"})",
      R"({"c":"Hello"})", R"({"c":", 世界"})",
      R"({"c":"! 👋"})",
  };
  // Whole events, then replies cut inside prefixes, payloads, CR LF pairs and UTF-8 characters.
  for (const std::string scenario : {"", "split", "split-7"}) {
    SCOPED_TRACE(scenario);
    const PageRead read = chat({.base_url = stand_in().base(scenario)});
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.header("content-type"), "text/event-stream");
    EXPECT_EQ(read.header("cache-control"), "no-cache");
    EXPECT_EQ(read.header("connection"), "keep-alive");
    EXPECT_EQ(read.header("access-control-allow-origin"), page_origin);
    EXPECT_EQ(read.data(), expected);
    // No event names, ids or parse errors: every record is a bare data field.
    for (const json::Value& r : read.records.as_array()) EXPECT_EQ(r.as_object().size(), 1u);
    EXPECT_EQ(read.raw, records_as_sent(expected));
  }
}

TEST_F(ChatRoute, AnItemWithReasoningAndAnswerGivesBothRecordsReasoningFirst) {
  const PageRead read = chat({.base_url = stand_in().base("mixed")});
  EXPECT_EQ(read.data(), (std::vector<std::string>{R"({"rc":"Let me think."})", R"({"c":"Answer"})",
                                                   R"({"c":"!"})"}));
}

TEST_F(ChatRoute, ToolCallsArriveOnceMergedAsTheOpenAiStreamHelperAssemblesThem) {
  const PageRead read = chat({.base_url = stand_in().base("tools")});
  const std::vector<std::string> data = read.data();
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(
      data[0],
      R"({"tool_calls":[)"
      R"({"function":{"arguments":{"city":"Paris","unit":"c"},"arguments_raw":"{\"city\": \"Paris\", \"unit\": \"c\"}","name":"get_weather"},"id":"call_a1","type":"function"},)"
      R"({"function":{"arguments":{"zone":"CET"},"arguments_raw":"{\"zone\":\"CET\"}","name":"get_time"},"id":"call_b2","type":"function"}]})");

  const json::Value theirs =
      parse(run({"node", gateway::llm::test::peers_dir + "/assemble_tool_calls.mjs",
                 stand_in().base("tools")}));
  const json::Value ours = *parse(data[0]).find("tool_calls");
  ASSERT_EQ(ours.array_size(), theirs.array_size());
  for (std::size_t i = 0; i < ours.array_size(); ++i) {
    const json::Value& o = ours.as_array()[i];
    const json::Value& t = theirs.as_array()[i];
    EXPECT_EQ(text_of(o, "id"), text_of(t, "id"));
    EXPECT_EQ(text_of(o, "type"), text_of(t, "type"));
    const json::Value& of = *o.find("function");
    const json::Value& tf = *t.find("function");
    EXPECT_EQ(text_of(of, "name"), text_of(tf, "name"));
    EXPECT_EQ(text_of(of, "arguments_raw"), text_of(tf, "arguments"));
    EXPECT_EQ(*of.find("arguments"), parse(text_of(tf, "arguments")));
  }
}

TEST_F(ChatRoute, ProviderFailuresArriveAsErrorRecordsInAnOkReply) {
  struct Case {
    std::string base_url;
    // The error texts of the records; one ending in "..." gives the text's beginning.
    std::vector<std::string> errors;
    std::vector<std::string> answers;  // the "c" records around them
  };
  const std::vector<Case> cases = {
      {stand_in().base("unauthorized"),
       {R"("API Error: 401 Unauthorized - {\"error\":{\"message\":\"Incorrect API key provided: [redacted].\",\"type\":\"invalid_request_error\",\"param\":null,\"code\":\"invalid_api_key\"}}")"},
       {}},
      {stand_in().base("missing"),
       {R"("API Error: 404 Not Found - {\"error\":{\"message\":\"The model does not exist.\",\"type\":\"invalid_request_error\",\"param\":null,\"code\":\"model_not_found\"}}")"},
       {}},
      {stand_in().base("broken"),
       {R"("API Error: 500 Internal Server Error - <html><body>upstream exploded</body></html>")"},
       {}},
      {unreachable(), {R"("Request error: Failed to connect to 127.0.0.1 port 1...)"}, {}},
      {"file:///etc/passwd",
       {R"x("Request error: unsupported URL scheme `file` (only http and https are allowed)")x"},
       {}},
      {stand_in().base("reset"),
       {R"("Stream error: ...)",
        R"("Final parse error: EOF while parsing a string at line 1 column 17")"},
       {"Hel", "lo"}},
      {stand_in().base("error-in-stream"),
       {R"({"code":"rate_limited","message":"Rate limit reached","type":"requests"})"},
       {"before", "after"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_url);
    const PageRead read = chat({.base_url = c.base_url});
    EXPECT_EQ(read.status, 200);
    std::vector<std::string> errors;
    std::vector<std::string> answers;
    for (const std::string& d : read.data()) {
      const json::Value record = parse(d);
      ASSERT_EQ(record.as_object().size(), 1u) << d;
      if (record.find("error") != nullptr) {
        // Sent as the JSON string of the item's text.
        EXPECT_EQ(d, error_record(text_of(record, "error")));
        errors.push_back(text_of(record, "error"));
      } else {
        answers.push_back(text_of(record, "c"));
      }
    }
    EXPECT_EQ(answers, c.answers);
    ASSERT_EQ(errors.size(), c.errors.size());
    for (std::size_t i = 0; i < errors.size(); ++i) {
      if (c.errors[i].ends_with("..."))
        EXPECT_TRUE(errors[i].starts_with(c.errors[i].substr(0, c.errors[i].size() - 3)))
            << errors[i];
      else
        EXPECT_EQ(errors[i], c.errors[i]);
    }
  }
  // The error-in-stream reply keeps its order: text, the provider's report, text.
  const PageRead read = chat({.base_url = stand_in().base("error-in-stream")});
  EXPECT_EQ(
      read.data()[1],
      error_record(R"({"code":"rate_limited","message":"Rate limit reached","type":"requests"})"));
}

TEST_F(ChatRoute, UsageIsSettledAndLoggedButNeverSent) {
  struct Case {
    std::string scenario;
    bool model_id;
    std::string reported;
    std::array<unsigned, 3> counts;  // completion, prompt, total
  };
  const std::vector<Case> cases = {
      // The provider's own report.
      {"", true, R"({"prompt_tokens":9,"completion_tokens":5,"total_tokens":14})", {5, 9, 14}},
      {"tools", true, R"({"prompt_tokens":9,"completion_tokens":5,"total_tokens":14})", {5, 9, 14}},
      // No report: "Answer!" is 7 bytes (2 tokens), "Say hello" 9 bytes (3 tokens).
      {"mixed", false, "{}", {2, 3, 5}},
      // An error item's usage is not taken; no text: nothing to estimate.
      {"unauthorized", true, "{}", {0, 0, 0}},
  };
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::vector<std::string> uuids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    RouteLogs logs;
    ChatBody body{.base_url = stand_in().base(c.scenario)};
    if (!c.model_id) body.model_id.reset();
    const PageRead read = chat(body);
    EXPECT_EQ(read.raw.find("tokens"), std::string::npos);
    EXPECT_EQ(read.raw.find("usage"), std::string::npos);

    const auto [completion, prompt, total] = c.counts;
    std::vector<std::string> expected = {
        "API-provided usage: " + c.reported,
        "Final token counts:",
        "- completion_tokens: " + std::to_string(completion),
        "- prompt_tokens: " + std::to_string(prompt),
        "- total_tokens: " + std::to_string(total),
    };
    std::vector<std::string> lines = logs.texts(chat_target, "info");
    if (c.model_id) {
      ASSERT_EQ(lines.size(), expected.size() + 8);
      const std::string& uuid_line = lines[expected.size() + 6];
      ASSERT_TRUE(uuid_line.starts_with("  ai_uuid: ")) << uuid_line;
      const std::string id = uuid_line.substr(11);
      EXPECT_TRUE(std::regex_match(id, uuid)) << id;
      uuids.push_back(id);
      expected.insert(expected.end(),
                      {"Usage data ready for storage: {", "  user_id: u-7", "  model_id: m-1",
                       "  completion_tokens: " + std::to_string(completion),
                       "  prompt_tokens: " + std::to_string(prompt),
                       "  total_tokens: " + std::to_string(total), "  ai_uuid: " + id, "}"});
    }
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(logs.texts(chat_target, "error").empty());
  }
  // Each exchange has an identifier of its own.
  ASSERT_EQ(uuids.size(), 3u);
  EXPECT_NE(uuids[0], uuids[1]);
  EXPECT_NE(uuids[1], uuids[2]);
}

TEST_F(ChatRoute, TheModelSettingsMessagesAndToolsReachTheProvider) {
  const PageRead read = chat({
      .base_url = stand_in().base("echo"),
      .settings =
          R"("model":"gpt-test","supports_function_calling":true,"temperature":0.5,"top_p":1,)"
          R"("frequency_penalty":0,"presence_penalty":0.25,"max_tokens":512)",
      .tools =
          R"([{"type":"function","function":{"name":"get_weather","description":"Weather","parameters":{"type":"object","properties":{}}}}])",
  });
  const std::vector<std::string> data = read.data();
  ASSERT_EQ(data.size(), 1u);
  const json::Value request = parse(text_of(parse(data[0]), "c"));
  EXPECT_EQ(text_of(request, "path"), "/s/echo/v1/chat/completions");
  EXPECT_EQ(text_of(request, "authorization"), "Bearer " + api_key);
  EXPECT_EQ(
      text_of(request, "body"),
      R"({"max_tokens":512,"messages":[{"content":"Say hello","role":"user"}],"model":"gpt-test",)"
      R"("presence_penalty":0.25,"stream":true,"stream_options":{"include_usage":true},)"
      R"("temperature":0.5,"tools":[{"function":{"description":"Weather","name":"get_weather",)"
      R"("parameters":{"properties":{},"type":"object"}},"type":"function"}],"top_p":1.0})");
}

TEST_F(ChatRoute, ThePageGoingAwayStopsTheProviderTransfer) {
  const std::uint64_t before = stand_in().stat("aborted");
  RouteLogs logs;
  // The stand-in sends one piece, then nothing: the page reads it and goes away.
  const PageRead read = chat({.base_url = stand_in().base("stall")}, {.abort_after = 1});
  EXPECT_TRUE(read.aborted);
  EXPECT_EQ(read.data(), std::vector<std::string>{R"({"c":"first"})"});
  EXPECT_TRUE(abandoned_replies_reach(before + 1));
  // Nothing is settled for an exchange that did not end, and the abandoned transfer is no
  // failure to log.
  EXPECT_TRUE(logs.texts(chat_target, "info").empty());
  for (const LogLine& line : logs.all()) EXPECT_NE(line.level, "error") << line.text;
  // The gateway goes on serving.
  EXPECT_EQ(chat({.base_url = stand_in().base("mixed")}).data().size(), 3u);
}

TEST_F(ChatRoute, APageThatDoesNotReadHoldsTheProviderBack) {
  // Far more than every socket buffer on the way holds.
  constexpr std::uint64_t chunks = 2'000'000;
  const std::uint64_t aborted = stand_in().stat("aborted");
  const std::uint64_t written = stand_in().stat("written");
  const std::string body =
      chat_body({.base_url = stand_in().base("count-" + std::to_string(chunks))});
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(m_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string request =
      "POST /api/chat/send/ HTTP/1.1\r\nHost: " + host() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // The page reads a little of the reply, then nothing more for a while.
  char head[512];
  ASSERT_GT(::recv(fd, head, sizeof head, 0), 0);

  // The stand-in writes until the buffers on the way are full, then waits.
  std::uint64_t before = written;
  std::uint64_t now = stand_in().stat("written");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((now == written || now != before) && std::chrono::steady_clock::now() < deadline) {
    before = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    now = stand_in().stat("written");
  }
  EXPECT_GT(now, written) << "the stand-in never began";
  EXPECT_EQ(now, before) << "the stand-in never stopped writing";
  EXPECT_LT(now - written, chunks / 2);

  // The page goes away with the reply unread: the provider's transfer stops.
  ::close(fd);
  EXPECT_TRUE(abandoned_replies_reach(aborted + 1));
}

TEST_F(ChatRoute, ARefusedBodyNeverReachesTheHandler) {
  RouteLogs logs;
  const HttpReply r = post("/api/chat/send/", R"({"messages":[]})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Json deserialize error: missing field `model_config` at line 1 column 15");
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(logs.all().empty());
}

}  // namespace
}  // namespace velqo::test
