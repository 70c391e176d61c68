// The records, lines and token counts of the streaming routes, and the route records' reading.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "gateway/routes/records.hpp"
#include "gateway/routes/stream_records.hpp"

namespace velqo::gateway::routes {
namespace {

namespace json = core::json;

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value{};
}

TEST(ChatRecords, TextRecordsHaveOneMemberAndJsonEscapes) {
  struct Case {
    TextRecord member;
    std::string text;
    std::string record;
  };
  const std::vector<Case> cases = {
      {TextRecord::reasoning, "Hmm…", "data: {\"rc\":\"Hmm…\"}\n\n"},
      {TextRecord::content, "", "data: {\"c\":\"\"}\n\n"},
      {TextRecord::content, "a \"q\" \\ b\nc\r\td\x01/\x7f",
       "data: {\"c\":\"a \\\"q\\\" \\\\ b\\nc\\r\\td\\u0001/\x7f\"}\n\n"},
      {TextRecord::content, "😀 世界", "data: {\"c\":\"😀 世界\"}\n\n"},
      {TextRecord::error, R"("API Error: 500")",
       "data: {\"error\":\"\\\"API Error: 500\\\"\"}\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_record(c.member, c.text), c.record) << c.text;
}

TEST(ChatRecords, ToolCallsAreWrittenWithTheirKeysSorted) {
  llm::StreamToolCall full;
  full.id = "call_1";
  full.type = "function";
  full.function.name = "get_weather";
  full.function.arguments = parse(R"({"a":[1,{"b":null}],"city":"Paris"})");
  full.function.arguments_raw = R"({"city":"Paris","a":[1,{"b":null}]})";

  llm::StreamToolCall bare;
  bare.function.arguments = json::Value(std::string("{\"cut"));
  bare.function.arguments_parsed = false;

  llm::StreamToolCall both = full;
  both.function.arguments_parsed = false;

  EXPECT_EQ(
      tool_calls_record({full, bare, both}),
      "data: {\"tool_calls\":["
      R"({"function":{"arguments":{"a":[1,{"b":null}],"city":"Paris"},)"
      R"("arguments_raw":"{\"city\":\"Paris\",\"a\":[1,{\"b\":null}]}","name":"get_weather"},)"
      R"("id":"call_1","type":"function"},)"
      R"({"function":{"arguments":"{\"cut","arguments_parsed":false,"name":null},)"
      R"("id":null,"type":null},)"
      R"({"function":{"arguments":{"a":[1,{"b":null}],"city":"Paris"},"arguments_parsed":false,)"
      R"("arguments_raw":"{\"city\":\"Paris\",\"a\":[1,{\"b\":null}]}","name":"get_weather"},)"
      R"("id":"call_1","type":"function"}]})"
      "\n\n");
  EXPECT_EQ(tool_calls_record({}), "data: {\"tool_calls\":[]}\n\n");
}

TEST(ChatUsage, CountsAreTheProvidersUnlessItGivesNoCompletionForRelayedText) {
  using U = llm::Usage;
  struct Case {
    std::optional<U> reported;
    std::uint64_t content_bytes;
    std::uint32_t prompt;
    TokenCounts counts;
  };
  const std::vector<Case> cases = {
      {U{30, 12, 42}, 100, 7, {12, 30, 42}},
      {U{30, 0, 30}, 8, 7, {3, 7, 10}},  // the estimate replaces all three
      {U{30, 0, 30}, 0, 7, {0, 30, 30}},
      {U{30, std::nullopt, 30}, 5, 3, {2, 3, 5}},
      {std::nullopt, 5, 3, {2, 3, 5}},
      {std::nullopt, 3, 0, {1, 0, 1}},
      {std::nullopt, 0, 9, {0, 0, 0}},
      {U{}, 0, 9, {0, 0, 0}},
      {U{std::nullopt, 4, std::nullopt}, 0, 9, {4, 0, 0}},
  };
  for (const Case& c : cases) {
    const TokenCounts got = settle_counts(c.reported, c.content_bytes, c.prompt);
    EXPECT_EQ(got, c.counts) << c.content_bytes << " bytes: " << got.completion << " " << got.prompt
                             << " " << got.total;
  }
}

TEST(ChatUsage, ThePromptEstimateCountsTextContentsOnly) {
  const json::Value messages = parse(R"([
    {"role":"system","content":"12345678"},
    {"role":"user","content":""},
    {"role":"user","content":[{"type":"text","text":"ignored"}]},
    {"role":"assistant","content":null},
    {"role":"tool"},
    "not an object",
    {"role":"user","content":"€"}
  ])");
  // 8 bytes: 3; empty: 1; the three-byte character: 1.
  EXPECT_EQ(prompt_estimate(messages.as_array()), 5u);
  EXPECT_EQ(prompt_estimate({}), 0u);
}

TEST(ChatUsage, TheReportedUsageIsShownWithItsThreeCounts) {
  EXPECT_EQ(describe_usage(std::nullopt), "{}");
  EXPECT_EQ(describe_usage(llm::Usage{9, 5, 14}),
            R"({"prompt_tokens":9,"completion_tokens":5,"total_tokens":14})");
  EXPECT_EQ(describe_usage(llm::Usage{std::nullopt, 5, std::nullopt}),
            R"({"prompt_tokens":null,"completion_tokens":5,"total_tokens":null})");
}

TEST(CommandLines, TextErrorAndClosingLines) {
  EXPECT_EQ(text_line("Hel"), "0:\"Hel\"\n");
  EXPECT_EQ(text_line(""), "0:\"\"\n");
  EXPECT_EQ(text_line("a\"b\\c\nd €"), "0:\"a\\\"b\\\\c\\nd €\"\n");
  EXPECT_EQ(error_line(R"("Request error: refused")"), "3:\"\\\"Request error: refused\\\"\"\n");

  struct Case {
    std::uint64_t bytes;
    std::uint64_t estimate;
  };
  for (const Case c : {Case{0, 1}, Case{3, 1}, Case{4, 2}, Case{6, 2}, Case{19, 5},
                       Case{40'000'000'000, 10'000'000'001}}) {
    const std::string n = std::to_string(c.estimate);
    EXPECT_EQ(closing_line('e', FinishReason::stop, c.bytes),
              R"(e:{"finishReason":"stop","usage":{"promptTokens":)" + n +
                  R"(,"completionTokens":)" + n + "}}\n");
    EXPECT_EQ(closing_line('d', FinishReason::error, c.bytes),
              R"(d:{"finishReason":"error","usage":{"promptTokens":)" + n +
                  R"(,"completionTokens":)" + n + "}}\n");
  }
}

// ---- request records -------------------------------------------------------------------------

template <class T>
std::string refusal(std::string_view text) {
  auto record = json::read<T>(parse(text));
  return record ? std::string("read") : record.error().message;
}

TEST(RouteRecords, ReadByNameOrAsAnArrayOfAllPlaces) {
  auto check = json::read<ConnectivityCheckRequest>(
      parse(R"({"base_url":"b","model":null,"api_key":"k","provider":"p","other":[1]})"));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->provider, "p");
  EXPECT_EQ(check->api_key, "k");
  EXPECT_EQ(check->base_url, "b");
  EXPECT_FALSE(check->model);

  auto command = json::read<CommandRequest>(parse(R"(["k","b","m","p",[{"x":1},2],""])"));
  ASSERT_TRUE(command);
  EXPECT_EQ(command->model, "m");
  EXPECT_EQ(command->messages.size(), 2u);
  EXPECT_EQ(command->system, "");

  auto copilot = json::read<CopilotRequest>(
      parse(R"({"api_key":"k","base_url":"b","model":"m","provider":"p","prompt":""})"));
  ASSERT_TRUE(copilot);
  EXPECT_EQ(copilot->prompt, "");
  EXPECT_FALSE(copilot->system);
}

TEST(RouteRecords, RefusalsNameTheMemberOrTheRecord) {
  EXPECT_EQ(refusal<ConnectivityCheckRequest>(R"({"provider":"p","api_key":"k"})"),
            "missing field `base_url`");
  EXPECT_EQ(refusal<ConnectivityCheckRequest>(R"({"api_key":"k"})"), "missing field `provider`");
  EXPECT_EQ(refusal<ConnectivityCheckRequest>(R"(["p","k","b"])"),
            "invalid length 3, expected struct ConnectivityCheckRequest with 4 elements");
  EXPECT_EQ(refusal<ConnectivityCheckRequest>(R"({"provider":"p","api_key":"k","base_url":null})"),
            "invalid type: null, expected a string");
  EXPECT_EQ(refusal<ConnectivityCheckRequest>(
                R"({"provider":"p","api_key":"k","base_url":"b","model":"m","model":"m"})"),
            "duplicate field `model`");
  EXPECT_EQ(refusal<CommandRequest>(
                R"({"api_key":"k","base_url":"b","model":"m","provider":"p","messages":{}})"),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(refusal<CommandRequest>(R"(["k","b","m","p",[]])"),
            "invalid length 5, expected struct CommandRequest with 6 elements");
  EXPECT_EQ(
      refusal<CopilotRequest>(
          R"({"api_key":"k","base_url":"b","model":"m","provider":"p","prompt":"x","system":1})"),
      "invalid type: integer `1`, expected a string");
  EXPECT_EQ(
      refusal<CopilotRequest>(R"({"api_key":"k","base_url":"b","provider":"p","prompt":"x"})"),
      "missing field `model`");
}

}  // namespace
}  // namespace velqo::gateway::routes
