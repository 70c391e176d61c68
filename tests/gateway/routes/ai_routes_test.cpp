// POST /api/ai/command/ (read back line by line by a page script) and POST /api/ai/copilot/,
// against the provider stand-in.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "routes_fixture.hpp"

namespace velqo::test {
namespace {

constexpr std::string_view ai_target = "app::server::ai";

// The rest of the body after "provider", with the system member when given (as JSON).
std::string command_body(const std::string& base_url, std::optional<std::string> system = {},
                         std::string messages = R"([{"role":"user","content":"Say hello"}])") {
  std::string out = R"({"api_key":)" + json::quote(api_key) + R"(,"base_url":)" +
                    json::quote(base_url) + R"(,"model":"gpt-test","provider":"Stand-In",)";
  out += R"("messages":)" + messages;
  if (system) out += R"(,"system":)" + *system;
  return out + "}";
}

std::string copilot_body(const std::string& base_url, std::optional<std::string> system = {},
                         std::string prompt = "Say hello") {
  std::string out = R"({"api_key":)" + json::quote(api_key) + R"(,"base_url":)" +
                    json::quote(base_url) + R"(,"model":"gpt-test","provider":"Stand-In",)";
  out += R"("prompt":)" + json::quote(prompt);
  if (system) out += R"(,"system":)" + *system;
  return out + "}";
}

std::string text_line(std::string_view text) {
  return "0:" + json::quote(text) + "\n";
}

std::string closing_lines(std::string_view reason, unsigned estimate) {
  const std::string n = std::to_string(estimate);
  const std::string body = R"({"finishReason":")" + std::string(reason) +
                           R"(","usage":{"promptTokens":)" + n + R"(,"completionTokens":)" + n +
                           "}}\n";
  return "e:" + body + "d:" + body;
}

class AiCommandRoute : public RoutesFixture {
 protected:
  PageRead command(const std::string& body, PageOptions options = {}) {
    return read_stream("/api/ai/command/", StreamMode::lines, body, options);
  }
  // The messages that the provider received, from the stand-in's echo answer (one text line).
  json::Value echoed_messages(const PageRead& read) {
    const json::Value& first = read.records.as_array().at(0);
    EXPECT_EQ(text_of(first, "type"), "0");
    return *parse(text_of(parse(text_of(first, "value")), "body")).find("messages");
  }
};

TEST_F(AiCommandRoute, TheAnswerComesAsTextLinesThenTheTwoClosingLines) {
  const PageRead read = command(command_body(stand_in().base()));
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.header("content-type"), "text/event-stream");
  EXPECT_EQ(read.header("cache-control"), "no-cache");
  EXPECT_EQ(read.header("connection"), "keep-alive");
  EXPECT_EQ(read.header("access-control-allow-origin"), page_origin);
  EXPECT_EQ(read.header("access-control-allow-credentials"), "true");
  // The reasoning is not passed on; the answer is 0 + 5 + 8 + 6 bytes: 19 / 4 + 1 = 5.
  EXPECT_EQ(read.raw, text_line("") + text_line("Hello") + text_line(", 世界") + text_line("! 👋") +
                          closing_lines("stop", 5));
  ASSERT_EQ(read.records.array_size(), 6u);
  EXPECT_EQ(
      json::to_string(read.records.as_array()[4]),
      R"({"type":"e","value":{"finishReason":"stop","usage":{"promptTokens":5,"completionTokens":5}}})");

  // An item with reasoning and answer text gives its answer line.
  EXPECT_EQ(command(command_body(stand_in().base("mixed"))).raw,
            text_line("Answer") + text_line("!") + closing_lines("stop", 2));
}

TEST_F(AiCommandRoute, WithoutAnOriginTheHandlersWildcardStays) {
  const PageRead read = command(command_body(stand_in().base("mixed")), {.origin = std::nullopt});
  EXPECT_EQ(read.header("access-control-allow-origin"), "*");
  EXPECT_EQ(read.header("access-control-allow-credentials"), "true");
}

TEST_F(AiCommandRoute, TheSystemTextGoesFirstAsAnAssistantMessage) {
  struct Case {
    std::optional<std::string> system;  // as JSON
    std::string messages;
    std::string received;
  };
  const std::string hello = R"({"content":"Say hello","role":"user"})";
  const std::vector<Case> cases = {
      {std::nullopt, R"([{"role":"user","content":"Say hello"}])", "[" + hello + "]"},
      {"null", R"([{"role":"user","content":"Say hello"}])", "[" + hello + "]"},
      {R"("")", R"([{"role":"user","content":"Say hello"}])",
       R"([{"content":"","role":"assistant"},)" + hello + "]"},
      {R"("Be brief")", R"([{"role":"user","content":"Say hello"}])",
       R"([{"content":"Be brief","role":"assistant"},)" + hello + "]"},
      {std::nullopt, "[]", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system.value_or("absent") + " " + c.messages);
    const PageRead read = command(command_body(stand_in().base("echo"), c.system, c.messages));
    EXPECT_EQ(json::to_string(echoed_messages(read)), c.received);
  }
}

TEST_F(AiCommandRoute, TextIsEscapedInItsLineAndCountedUnescaped) {
  // The echo answer is a JSON text: quotation marks, backslashes, and the three-byte character
  // of the message.
  const PageRead read = command(command_body(stand_in().base("echo"), std::nullopt,
                                             R"([{"role":"user","content":"line\nbreak €"}])"));
  ASSERT_EQ(read.records.array_size(), 3u);
  const std::string answer = text_of(read.records.as_array()[0], "value");
  ASSERT_NE(answer.find("\\\\n"), std::string::npos) << answer;
  ASSERT_NE(answer.find("€"), std::string::npos) << answer;
  const unsigned estimate = static_cast<unsigned>(answer.size() / 4 + 1);
  EXPECT_EQ(read.raw, text_line(answer) + closing_lines("stop", estimate));
  // One line per piece: the escapes keep the line break out of the line.
  EXPECT_EQ(read.raw.substr(0, read.raw.find('\n') + 1), text_line(answer));
}

TEST_F(AiCommandRoute, AProviderFailureIsToldBeforeTheClosingLines) {
  struct Case {
    std::string base_url;
    std::vector<std::string> texts;
    std::vector<std::string> errors;  // one ending in "..." gives the text's beginning
    unsigned estimate;
  };
  const std::vector<Case> cases = {
      {stand_in().base("unauthorized"),
       {},
       {R"("API Error: 401 Unauthorized - {\"error\":{\"message\":\"Incorrect API key provided: [redacted].\",\"type\":\"invalid_request_error\",\"param\":null,\"code\":\"invalid_api_key\"}}")"},
       1},
      {unreachable(), {}, {R"("Request error: Failed to connect to 127.0.0.1 port 1...)"}, 1},
      {stand_in().base("error-in-stream"),
       {"before", "after"},
       {R"({"code":"rate_limited","message":"Rate limit reached","type":"requests"})"},
       3},
      {stand_in().base("reset"),
       {"Hel", "lo"},
       {R"("Stream error: ...)",
        R"("Final parse error: EOF while parsing a string at line 1 column 17")"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_url);
    RouteLogs logs;
    const PageRead read = command(command_body(c.base_url));
    EXPECT_EQ(read.status, 200);
    std::string expected;
    for (const std::string& t : c.texts) expected += text_line(t);
    std::vector<std::string> errors;
    for (const json::Value& r : read.records.as_array())
      if (text_of(r, "type") == "3") errors.push_back(text_of(r, "value"));
    ASSERT_EQ(errors.size(), c.errors.size());
    for (std::size_t i = 0; i < errors.size(); ++i) {
      if (c.errors[i].ends_with("..."))
        EXPECT_TRUE(errors[i].starts_with(c.errors[i].substr(0, c.errors[i].size() - 3)))
            << errors[i];
      else
        EXPECT_EQ(errors[i], c.errors[i]);
      expected += "3:" + json::quote(errors[i]) + "\n";
    }
    EXPECT_EQ(read.raw, expected + closing_lines("error", c.estimate));
    // The route itself logs only the request.
    EXPECT_EQ(logs.texts(ai_target, "info"),
              std::vector<std::string>{"Received AI command request for provider: Stand-In"});
    EXPECT_TRUE(logs.texts(ai_target, "error").empty());
  }
}

TEST_F(AiCommandRoute, ThePageGoingAwayStopsTheProviderTransfer) {
  const std::uint64_t before = stand_in().stat("aborted");
  RouteLogs logs;
  const PageRead read = command(command_body(stand_in().base("stall")), {.abort_after = 1});
  EXPECT_TRUE(read.aborted);
  EXPECT_EQ(read.raw, text_line("first"));
  EXPECT_TRUE(abandoned_replies_reach(before + 1));
  for (const LogLine& line : logs.all()) EXPECT_NE(line.level, "error") << line.text;
}

TEST_F(AiCommandRoute, ARecordThatDoesNotReadIsRefused) {
  struct Case {
    std::string body;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {R"({"api_key":"k","base_url":"b","model":"m","provider":"p"})",
       "Json deserialize error: missing field `messages` at line 1 column 57"},
      {R"({"api_key":"k","base_url":"b","model":"m","provider":"p","messages":[],"model":"m"})",
       "Json deserialize error: duplicate field `model` at line 1 column 82"},
      {R"(["k","b","m","p",[]])",
       "Json deserialize error: invalid length 5, expected struct CommandRequest with 6 elements "
       "at line 1 column 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const HttpReply r = post("/api/ai/command/", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, c.refusal);
    EXPECT_FALSE(r.header("access-control-allow-credentials"));
  }
  // The array form with all six places reads.
  const std::string array = R"([)" + json::quote(api_key) + "," + json::quote(stand_in().base()) +
                            R"(,"gpt-test","Stand-In",[],null])";
  EXPECT_EQ(command(array).records.array_size(), 6u);
}

// ---- copilot ---------------------------------------------------------------------------------

class CopilotRoute : public RoutesFixture {};

TEST_F(CopilotRoute, AnswersInOneRecord) {
  struct Case {
    std::string scenario;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"",
       R"({"code":1,"message":"Success","text":"Hello, 世界! 👋","usage":{"completion_tokens":5,"prompt_tokens":9,"total_tokens":14}})"},
      {"no-usage",
       R"({"code":1,"message":"Success","text":"plain","usage":{"completion_tokens":0,"prompt_tokens":0,"total_tokens":0}})"},
      {"empty-choices",
       R"({"code":1,"message":"Success","text":"","usage":{"completion_tokens":0,"prompt_tokens":0,"total_tokens":0}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    RouteLogs logs;
    const HttpReply r = post("/api/ai/copilot/", copilot_body(stand_in().base(c.scenario)));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.reply);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("access-control-allow-origin"), page_origin);
    EXPECT_EQ(r.header("access-control-allow-credentials"), "true");
    EXPECT_EQ(logs.texts(ai_target, "info"),
              std::vector<std::string>{"Received Copilot request for provider: Stand-In"});
  }
  const HttpReply r = post("/api/ai/copilot/", copilot_body(stand_in().base()), std::nullopt);
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
}

TEST_F(CopilotRoute, AFailingProviderGives500WithTheError) {
  struct Case {
    std::string base_url;
    std::string error;  // one ending in "..." gives the text's beginning
  };
  const std::vector<Case> cases = {
      {stand_in().base("unauthorized"),
       R"("API Error: 401 Unauthorized - {\"error\":{\"message\":\"Incorrect API key provided: [redacted].\",\"type\":\"invalid_request_error\",\"param\":null,\"code\":\"invalid_api_key\"}}")"},
      {stand_in().base("not-json"), R"("Parse error: ...)"},
      {unreachable(), R"("Request error: Failed to connect to 127.0.0.1 port 1...)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_url);
    RouteLogs logs;
    const HttpReply r = post("/api/ai/copilot/", copilot_body(c.base_url));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("access-control-allow-origin"), page_origin);
    EXPECT_EQ(r.header("access-control-allow-credentials"), "true");
    const json::Value reply = parse(r.body);
    const std::string error =
        text_of(reply, "message").substr(std::string("Request error: ").size());
    if (c.error.ends_with("..."))
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 3))) << error;
    else
      EXPECT_EQ(error, c.error);
    EXPECT_EQ(r.body, R"({"code":0,"message":)" + json::quote("Request error: " + error) +
                          R"(,"text":null,"usage":null})");
    EXPECT_EQ(logs.texts(ai_target, "error"),
              std::vector<std::string>{"Copilot request error: " + error});
  }
}

TEST_F(CopilotRoute, TheSystemTextGoesFirstThenThePrompt) {
  struct Case {
    std::optional<std::string> system;  // as JSON
    std::string prompt;
    std::string received;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "Say hello", R"([{"content":"Say hello","role":"user"}])"},
      {"null", "Say hello", R"([{"content":"Say hello","role":"user"}])"},
      {R"("")", "Say hello",
       R"([{"content":"","role":"assistant"},{"content":"Say hello","role":"user"}])"},
      {R"("Be brief")", "",
       R"([{"content":"Be brief","role":"assistant"},{"content":"","role":"user"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system.value_or("absent"));
    const HttpReply r =
        post("/api/ai/copilot/", copilot_body(stand_in().base("echo"), c.system, c.prompt));
    ASSERT_EQ(r.status, 200);
    const json::Value request = parse(text_of(parse(r.body), "text"));
    // The fixed settings of the route, and no streaming.
    EXPECT_EQ(
        text_of(request, "body"),
        R"({"messages":)" + c.received +
            R"(,"model":"gpt-test","stream":false,"temperature":0.699999988079071,"top_p":1.0})");
  }
}

}  // namespace
}  // namespace velqo::test
