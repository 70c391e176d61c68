#include "gateway/llm/chat_request.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "gateway/llm/request_types.hpp"

namespace velqo::gateway::llm {
namespace {

namespace json = core::json;

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  if (!v) throw std::runtime_error("bad test JSON: " + v.error().describe());
  return std::move(*v);
}

ProviderConfig config(float temperature, float top_p, float frequency, float presence,
                      std::uint32_t max_tokens, bool stream, bool functions) {
  ProviderConfig c;
  c.provider = "openai";
  c.api_key = "sk-test";
  c.base_url = "http://127.0.0.1:9/v1";
  c.model = "gpt-test";
  c.supports_function_calling = functions;
  c.stream = stream;
  c.temperature = temperature;
  c.top_p = top_p;
  c.frequency_penalty = frequency;
  c.presence_penalty = presence;
  c.max_tokens = max_tokens;
  return c;
}

std::vector<Tool> tools() {
  return {
      Tool{"function", ToolDefinition{"get_weather", "Weather of a city",
                                      parse(R"({"type":"object","properties":{"city":{}}})")}},
      Tool{"custom", ToolDefinition{"noop", "Does nothing", std::nullopt}},
  };
}

TEST(LlmChatCompletionBody, IsWrittenExactly) {
  const std::vector<json::Value> messages = {
      parse(R"({"role":"user","content":"hi","role":"system"})"),
      parse(R"({"z":1,"content":[{"type":"text","text":"x"}]})"),
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    ProviderConfig config;
    std::optional<std::vector<Tool>> tools;
    std::string body;
  };
  const std::string sent_messages =
      R"([{"content":"hi","role":"system"},{"content":[{"text":"x","type":"text"}],"z":1}])";
  const std::vector<Case> cases = {
      {"fixed settings, streamed", config(0.7f, 1.0f, 0, 0, 0, true, false), tools(),
       R"({"messages":)" + sent_messages +
           R"(,"model":"gpt-test","stream":true,"stream_options":{"include_usage":true},"temperature":0.699999988079071,"top_p":1.0})"},
      {"every setting, tools sent, not streamed", config(1, 0.5f, -0.25f, 2, 512, false, true),
       tools(),
       R"({"frequency_penalty":-0.25,"max_tokens":512,"messages":)" + sent_messages +
           R"(,"model":"gpt-test","presence_penalty":2.0,"stream":false,"temperature":1.0,"tools":[{"function":{"description":"Weather of a city","name":"get_weather","parameters":{"properties":{"city":{}},"type":"object"}},"type":"function"},{"function":{"description":"Does nothing","name":"noop","parameters":null},"type":"custom"}],"top_p":0.5})"},
      {"zero and negative zero leave settings out; NaN is written as null",
       config(-0.0f, 0, nan, 0, 0, false, true), std::vector<Tool>{},
       R"({"frequency_penalty":null,"messages":)" + sent_messages +
           R"(,"model":"gpt-test","stream":false})"},
      {"no tools without function calling", config(0, 1, 0, 0, 0, false, false), tools(),
       R"({"messages":)" + sent_messages + R"(,"model":"gpt-test","stream":false,"top_p":1.0})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::to_string(chat_completion_body(c.config, messages, c.tools)), c.body) << c.name;
  }
  ProviderConfig no_model = config(0, 0, 0, 0, 0, false, false);
  no_model.model.reset();
  EXPECT_EQ(json::to_string(chat_completion_body(no_model, {}, std::nullopt)),
            R"({"messages":[],"model":null,"stream":false})");
}

TEST(LlmChatCompletionBody, ToolsAreListedForTheLog) {
  EXPECT_EQ(describe_tools(tools()),
            "[Tool { type: \"function\", function: ToolDefinition { name: \"get_weather\", "
            "description: \"Weather of a city\", parameters: "
            "Some({\"type\":\"object\",\"properties\":{\"city\":{}}}) } }, Tool { type: "
            "\"custom\", function: ToolDefinition { name: \"noop\", description: \"Does "
            "nothing\", parameters: None } }]");
}

// ---- request records ---------------------------------------------------------------------------

constexpr std::string_view model_config =
    R"({"provider":"OpenAI","api_key":"k","base_url":"u","supports_function_calling":true,)"
    R"("temperature":1,"top_p":0.9,"frequency_penalty":0,"presence_penalty":0,"max_tokens":0})";

std::string chat_body(std::string_view model_config_text, std::string_view more = "") {
  return R"({"messages":[],"model_config":)" + std::string(model_config_text) + std::string(more) +
         "}";
}

std::string with(std::string_view base, std::string_view from, std::string_view to) {
  std::string out(base);
  out.replace(out.find(from), from.size(), to);
  return out;
}

TEST(LlmChatRequestRecord, ReadsAMinimalBody) {
  auto request = read_json_body<ChatRequest>(chat_body(model_config));
  ASSERT_TRUE(request) << request.error();
  EXPECT_TRUE(request->messages.empty());
  EXPECT_FALSE(request->model_id || request->user_id || request->session_id ||
               request->attachment_list || request->tools);
  const ModelConfig& m = request->model_config;
  EXPECT_EQ(m.provider, "OpenAI");
  EXPECT_FALSE(m.model);
  EXPECT_EQ(m.temperature, 1.0f);
  EXPECT_EQ(m.top_p, 0.9f);
  EXPECT_TRUE(m.supports_function_calling);
}

TEST(LlmChatRequestRecord, ReadsOptionalMembers) {
  auto request = read_json_body<ChatRequest>(chat_body(
      with(model_config, R"("max_tokens":0)",
           R"("max_tokens":4294967295,"stream":true,"model":null)"),
      R"(,"tools":[{"type":"x","function":{"name":"n","description":"d","parameters":null}},)"
      R"({"type":"function","function":["n2","d2"]}],"model_id":"m","attachment_list":[1])"));
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->model_config.max_tokens, 4294967295u);
  ASSERT_TRUE(request->tools);
  ASSERT_EQ(request->tools->size(), 2u);
  EXPECT_EQ((*request->tools)[0].type, "x");
  EXPECT_FALSE((*request->tools)[0].function.parameters);
  EXPECT_EQ((*request->tools)[1].function.name, "n2");
  EXPECT_FALSE((*request->tools)[1].function.parameters);
  EXPECT_EQ(request->model_id, "m");

  auto empty_tools = read_json_body<ChatRequest>(chat_body(model_config, R"(,"tools":[])"));
  ASSERT_TRUE(empty_tools);
  EXPECT_EQ(empty_tools->tools, std::vector<Tool>{});
  auto null_tools = read_json_body<ChatRequest>(chat_body(model_config, R"(,"tools":null)"));
  ASSERT_TRUE(null_tools);
  EXPECT_FALSE(null_tools->tools);
}

TEST(LlmChatRequestRecord, RefusesBadBodies) {
  struct Case {
    std::string body;
    std::string error;
  };
  const std::string array_config = R"(["p","k","u",null,false,0.5,1,0,0,7])";
  const std::vector<Case> cases = {
      {chat_body(with(model_config, R"(,"max_tokens":0)", "")),
       "missing field `max_tokens` at line 1 column 184"},
      {chat_body(with(model_config, R"("temperature":1,)", "")),
       "missing field `temperature` at line 1 column 183"},
      {chat_body(with(model_config, R"("max_tokens":0)", R"("max_tokens":1.5)")),
       "invalid type: floating point `1.5`, expected u32 at line 1 column 200"},
      {chat_body(with(model_config, R"("max_tokens":0)", R"("max_tokens":-1)")),
       "invalid value: integer `-1`, expected u32 at line 1 column 199"},
      {chat_body(with(model_config, R"("max_tokens":0)", R"("max_tokens":4294967296)")),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 207"},
      {chat_body(with(model_config, R"("api_key":"k")", R"("api_key":null)")),
       "invalid type: null, expected a string at line 1 column 65"},
      {chat_body(model_config, R"(,"model_config":{})"),
       "duplicate field `model_config` at line 1 column 217"},
      {R"({"messages":[],"Model_config":{}})", "missing field `model_config` at line 1 column 33"},
      {R"({"messages":{},"model_config":{}})",
       "invalid type: map, expected a sequence at line 1 column 14"},
      {chat_body(array_config), ""},
      {chat_body(R"(["p","k","u",null,false,0.5,1,0,0])"),
       "invalid length 9, expected struct ModelConfig with 10 elements at line 1 column 64"},
      {chat_body(model_config, R"(,"tools":[{"type":"function","function":["n"]}])"),
       "invalid length 1, expected struct ToolDefinition with 3 elements at line 1 column 244"},
      {R"([null,[],null,null,null,)" + array_config + "]",
       "invalid length 6, expected struct ChatRequest with 7 elements at line 1 column 61"},
      {std::string(129, '[') + std::string(129, ']'),
       "recursion limit exceeded at line 1 column 129"},
  };
  for (const Case& c : cases) {
    auto request = read_json_body<ChatRequest>(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(request) << c.body << ": " << request.error();
    } else {
      ASSERT_FALSE(request) << c.body;
      EXPECT_EQ(request.error(), c.error) << c.body;
    }
  }
}

}  // namespace
}  // namespace velqo::gateway::llm
