#include "gateway/llm/stream_items.hpp"

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_write.hpp"

namespace velqo::gateway::llm {
namespace {

namespace json = core::json;

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  if (!v) throw std::runtime_error("bad test JSON: " + v.error().describe());
  return std::move(*v);
}

TEST(LlmUsage, ReadsCountsOrNothing) {
  struct Case {
    const char* json;
    std::optional<Usage> usage;
  };
  const std::vector<Case> cases = {
      {R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3,"other":"x"})", Usage{1, 2, 3}},
      {R"({"completion_tokens":2,"total_tokens":null})", Usage{std::nullopt, 2, std::nullopt}},
      {R"({})", Usage{}},
      {R"({"total_tokens":4294967295})", Usage{std::nullopt, std::nullopt, 4294967295u}},
      {R"([1,null,3])", Usage{1, std::nullopt, 3}},
      {R"([1000,2000,3000])", Usage{1000, 2000, 3000}},
      {R"({"total_tokens":4294967296})", std::nullopt},
      {R"({"total_tokens":12.0})", std::nullopt},
      {R"({"total_tokens":1e2})", std::nullopt},
      {R"({"total_tokens":-1})", std::nullopt},
      {R"({"total_tokens":"3"})", std::nullopt},
      {R"({"total_tokens":true})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(7)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_usage(parse(c.json)), c.usage) << c.json;
}

LlmStreamItem text_item(std::optional<std::string> content, std::optional<std::string> reasoning) {
  LlmStreamItem item;
  item.content = std::move(content);
  item.reasoning_content = std::move(reasoning);
  return item;
}

LlmStreamItem usage_item(Usage usage) {
  LlmStreamItem item;
  item.usage = usage;
  return item;
}

LlmStreamItem error_item(std::string error, std::optional<Usage> usage) {
  LlmStreamItem item;
  item.error = std::move(error);
  item.usage = usage;
  return item;
}

std::vector<LlmStreamItem> items_of(const std::vector<std::string>& values,
                                    Redactor redactor = {}) {
  StreamItemReader reader(std::move(redactor));
  std::deque<LlmStreamItem> out;
  for (const std::string& v : values) reader.take(parse(v), out);
  reader.finish(out);
  return {out.begin(), out.end()};
}

TEST(LlmStreamItemReader, TurnsChunksIntoItems) {
  struct Case {
    const char* name;
    std::vector<std::string> values;
    std::vector<LlmStreamItem> items;
  };
  const std::vector<Case> cases = {
      {"content and reasoning in one item",
       {R"({"choices":[{"delta":{"content":"a","reasoning_content":"r"}}]})"},
       {text_item("a", "r")}},
      {"null content gives nothing, empty content an empty item",
       {R"({"choices":[{"delta":{"content":null}}]})", R"({"choices":[{"delta":{"content":""}}]})"},
       {text_item("", std::nullopt)}},
      {"text first, then its usage",
       {R"({"choices":[{"delta":{"content":"x"}}],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})"},
       {text_item("x", std::nullopt), usage_item({1, 2, 3})}},
      {"usage alone after an empty choice list; null usage gives nothing",
       {R"({"choices":[{"delta":{"content":"x"}}],"usage":null})",
        R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})"},
       {text_item("x", std::nullopt), usage_item({1, 2, 3})}},
      {"unreadable usage gives nothing",
       {R"({"choices":[],"usage":{"total_tokens":12.0}})", R"({"usage":{"total_tokens":-1}})"},
       {}},
      {"only the first choice counts",
       {R"({"choices":[{"delta":{}},{"delta":{"content":"second"}}]})"},
       {}},
      {"values that are not objects, and chunks without a delta object",
       {"42", R"("x")", R"({"choices":[{"delta":"x"}]})", R"({"choices":{}})"},
       {}},
      {"an error object of the request",
       {R"({"error":"Request error: refused","usage":{}})"},
       {error_item("\"Request error: refused\"", Usage{})}},
      {"a provider's error report, keys sorted, usage left out when unreadable",
       {R"({"error":{"message":"m","code":7},"usage":"x","choices":[{"delta":{"content":"no"}}]})"},
       {error_item(R"({"code":7,"message":"m"})", std::nullopt)}},
      {"an error member that is null still counts",
       {R"({"error":null})"},
       {error_item("null", std::nullopt)}},
  };
  for (const Case& c : cases) EXPECT_EQ(items_of(c.values), c.items) << c.name;
}

TEST(LlmStreamItemReader, KeyIsRedactedFromErrorReports) {
  const auto items =
      items_of({R"({"error":{"message":"bad key sk-secret-1 given"}})"}, Redactor("sk-secret-1"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].error, R"({"message":"bad key [redacted] given"})");
}

StreamToolCall call(std::string id, std::string type, std::optional<std::string> name,
                    json::Value arguments, std::optional<std::string> raw,
                    std::optional<bool> parsed) {
  return StreamToolCall{
      std::move(id), std::move(type),
      StreamToolFunction{std::move(name), std::move(arguments), std::move(raw), parsed}};
}

std::string tool_chunk(std::string_view calls) {
  return R"({"choices":[{"delta":{"tool_calls":)" + std::string(calls) + "}}]}";
}

TEST(LlmStreamItemReader, ToolCallsComeLastMerged) {
  const auto items = items_of({
      tool_chunk(
          R"([{"index":0,"id":"call_1","type":"function","function":{"name":"f","arguments":"{\"a\":"}}])"),
      R"({"choices":[{"delta":{"content":"x"}}]})",
      tool_chunk(R"([{"index":0,"function":{"arguments":" {\"z\":1,\"b\":2}}"}}])"),
      R"({"choices":[],"usage":[1,2,3]})",
  });
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], text_item("x", std::nullopt));
  EXPECT_EQ(items[1], usage_item({1, 2, 3}));
  ASSERT_TRUE(items[2].tool_calls);
  const std::vector<StreamToolCall> expected{call("call_1", "function", "f",
                                                  parse(R"({"a":{"b":2,"z":1}})"),
                                                  R"({"a": {"z":1,"b":2}})", std::nullopt)};
  EXPECT_EQ(*items[2].tool_calls, expected);
  EXPECT_EQ(json::to_string((*items[2].tool_calls)[0].function.arguments),
            R"({"a":{"b":2,"z":1}})");
}

TEST(LlmStreamItemReader, NullToolCallsEndWithAnEmptyList) {
  const auto items = items_of({tool_chunk("null")});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].tool_calls, std::vector<StreamToolCall>{});
}

TEST(LlmMergeToolCallDeltas, Cases) {
  struct Case {
    const char* name;
    std::vector<std::string> calls;  // tool_calls lists, one chunk each
    std::vector<StreamToolCall> merged;
  };
  const std::vector<Case> cases = {
      {"ids generated, type defaulted, no arguments",
       {R"([{"index":3,"function":{"name":"g"}}])"},
       {call("generated_id_3", "function", "g", json::Value(""), std::nullopt, std::nullopt)}},
      {"later texts replace earlier ones, an empty id included",
       {R"([{"index":0,"id":"a","type":"t1","function":{"name":"n1"}}])",
        R"([{"index":0,"id":"","type":"t2","function":{"name":"n2"}}])"},
       {call("", "t2", "n2", json::Value(""), std::nullopt, std::nullopt)}},
      {"keys in text order: 1, 10, 2",
       {R"([{"index":2,"id":"c"},{"index":10,"id":"b"}])", R"([{"index":1,"id":"a"}])"},
       {call("a", "function", std::nullopt, json::Value(""), std::nullopt, std::nullopt),
        call("b", "function", std::nullopt, json::Value(""), std::nullopt, std::nullopt),
        call("c", "function", std::nullopt, json::Value(""), std::nullopt, std::nullopt)}},
      {"arguments that are not JSON stay text",
       {R"([{"index":0,"id":"x","function":{"name":"f","arguments":"{\"cut"}}])"},
       {call("x", "function", "f", json::Value("{\"cut"), std::nullopt, false)}},
      {"arguments that are not a text add nothing",
       {R"([{"index":0,"id":"x","function":{"arguments":"[1"}}])",
        R"([{"index":0,"function":{"arguments":{"a":1}}}])",
        R"([{"index":0,"function":{"arguments":null}}])",
        R"([{"index":0,"function":{"arguments":"]"}}])"},
       {call("x", "function", std::nullopt, parse("[1]"), "[1]", std::nullopt)}},
      {"elements without a usable index are skipped",
       {R"([{"id":"none"},{"index":-1,"id":"neg"},{"index":1.5,"id":"frac"},{"index":"0","id":"text"},7])"},
       {}},
  };
  for (const Case& c : cases) {
    std::vector<json::Value> chunks;
    for (const std::string& calls : c.calls) chunks.push_back(parse(tool_chunk(calls)));
    EXPECT_EQ(merge_tool_call_deltas(chunks), c.merged) << c.name;
  }
}

TEST(LlmMergeToolCallDeltas, OnlyTheFirstChoiceCounts) {
  const std::vector<json::Value> chunks = {
      parse(R"({"choices":[{"delta":{}},{"delta":{"tool_calls":[{"index":0,"id":"second"}]}}]})")};
  EXPECT_EQ(merge_tool_call_deltas(chunks), std::vector<StreamToolCall>{});
}

TEST(LlmMergeToolCallsByName, JoinsPiecesOfTheSameName) {
  std::optional<json::Value> acc;
  for (const char* calls : {
           R"([{"function":{"name":"f","arguments":"{\"a\""}}])",
           R"([{"function":{"name":"f","arguments":":1}"}},{"function":{"arguments":"lost"}}])",
           R"([{"function":{"name":"g"}}])",
       }) {
    acc = merge_tool_calls_by_name(parse(tool_chunk(calls)), std::move(acc));
  }
  EXPECT_EQ(json::to_string(*acc),
            R"({"tool_calls":[{"arguments":"{\"a\":1}","name":"f"},{"arguments":"","name":"g"}]})");
  EXPECT_EQ(json::to_string(merge_tool_calls_by_name(parse("{}"), std::nullopt)),
            R"({"tool_calls":[]})");
}

TEST(LlmUnescapeNewlines, Cases) {
  EXPECT_EQ(unescape_newlines("a\\nb"), "a\nb");
  EXPECT_EQ(unescape_newlines("a\\tb\\"), "a\\tb\\");
  EXPECT_EQ(unescape_newlines("\\\\n"), "\\\n");
  EXPECT_EQ(unescape_newlines("\\n\\n"), "\n\n");
}

}  // namespace
}  // namespace velqo::gateway::llm
