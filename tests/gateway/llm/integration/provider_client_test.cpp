#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "core/process.hpp"
#include "gateway/llm/provider.hpp"
#include "stand_in.hpp"
#include "support/log_capture.hpp"

namespace velqo::gateway::llm {
namespace {

namespace json = core::json;
using namespace std::chrono_literals;

constexpr auto patience = 20s;
const std::string key = "sk-test-7f3a9c1b5e";

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  if (!v) throw std::runtime_error("not JSON (" + v.error().describe() + "): " + std::string(text));
  return std::move(*v);
}

std::vector<json::Value> say_hello() {
  return {parse(R"({"role":"user","content":"Say hello"})")};
}

// Runs a one-shot operation and waits for its answer.
template <class Result, class Start>
Result await(Start start) {
  std::promise<Result> promise;
  auto answer = promise.get_future();
  PendingCall call = start([&promise](Result r) { promise.set_value(std::move(r)); });
  if (answer.wait_for(patience) != std::future_status::ready)
    throw std::runtime_error("no answer in time");
  return answer.get();
}

// Pulls every item of a stream, one request at a time, as an endpoint does.
class Collector {
 public:
  explicit Collector(ItemStream& stream) : m_stream(stream) {}

  std::vector<LlmStreamItem> all() {
    ask();
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, patience, [&] { return m_ended; }))
      throw std::runtime_error("the stream did not end in time");
    return m_items;
  }
  // Waits for the first n items (the stream goes on).
  std::vector<LlmStreamItem> first(std::size_t n) {
    m_limit = n;
    ask();
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, patience, [&] { return m_items.size() >= n || m_ended; }))
      throw std::runtime_error("no items in time");
    return m_items;
  }

 private:
  void ask() {
    m_stream.next([this](std::optional<LlmStreamItem> item) { deliver(std::move(item)); });
  }
  void deliver(std::optional<LlmStreamItem> item) {
    std::lock_guard lock(m_mutex);
    if (!item) {
      m_ended = true;
    } else {
      m_items.push_back(std::move(*item));
      if (m_items.size() < m_limit) {
        // Asked from inside the callback, as an endpoint does once its write is done.
        ask();
        return;
      }
    }
    m_changed.notify_all();
  }

  ItemStream& m_stream;
  std::size_t m_limit = static_cast<std::size_t>(-1);
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<LlmStreamItem> m_items;
  bool m_ended = false;
};

LlmStreamItem text(std::optional<std::string> content, std::optional<std::string> reasoning = {}) {
  LlmStreamItem item;
  item.content = std::move(content);
  item.reasoning_content = std::move(reasoning);
  return item;
}

LlmStreamItem usage(Usage u) {
  LlmStreamItem item;
  item.usage = u;
  return item;
}

LlmStreamItem failure(std::string error) {
  LlmStreamItem item;
  item.error = std::move(error);
  item.usage = Usage{};
  return item;
}

class LlmProviderClient : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_stand_in = new test::StandIn(); }
  static void TearDownTestSuite() {
    delete s_stand_in;
    s_stand_in = nullptr;
  }

  static const test::StandIn& stand_in() { return *s_stand_in; }

  static std::unique_ptr<LlmProvider> provider(std::string base_url, Streaming streaming,
                                               std::string api_key = key,
                                               std::optional<std::string> model = "gpt-test") {
    return create_provider(fixed_provider_config("OpenAI", std::move(api_key), std::move(base_url),
                                                 std::move(model), streaming));
  }

  static std::vector<LlmStreamItem> stream_items(const std::string& base_url) {
    auto p = provider(base_url, Streaming::on);
    ItemStream stream = p->call(say_hello(), std::nullopt);
    return Collector(stream).all();
  }

  static std::expected<SyncReply, core::Error> sync(LlmProvider& p,
                                                    std::vector<json::Value> messages = say_hello(),
                                                    std::optional<std::vector<Tool>> tools = {}) {
    return await<std::expected<SyncReply, core::Error>>([&](SyncDone done) {
      return p.call_sync(std::move(messages), std::move(tools), std::move(done));
    });
  }

  static std::expected<ConnectionTest, core::Error> check(LlmProvider& p) {
    return await<std::expected<ConnectionTest, core::Error>>(
        [&](ConnectionDone done) { return p.test_connection(std::move(done)); });
  }

  static std::expected<std::vector<json::Value>, core::Error> models(LlmProvider& p) {
    return await<std::expected<std::vector<json::Value>, core::Error>>(
        [&](ModelsDone done) { return p.list_models(std::move(done)); });
  }

  // The request as the stand-in received it, from its echo reply.
  static json::Value echoed(const std::string& reply_text) { return parse(reply_text); }

 private:
  static inline test::StandIn* s_stand_in = nullptr;
};

// ---- streamed completions --------------------------------------------------------------------

TEST_F(LlmProviderClient, StreamsReasoningAnswerAndUsage) {
  const std::vector<LlmStreamItem> expected = {
      text(""),      text(std::nullopt, "Thinking… about ünïcödé"),
      text("Hello"), text(", 世界"),
      text("! 👋"),   usage({9, 5, 14}),
  };
  // Whole, cut at awkward places (inside "data: ", inside JSON, between CR and LF, inside 3-
  // and 4-byte characters), and cut every two bytes: the items are the same.
  for (const char* scenario : {"", "split", "split-2"})
    EXPECT_EQ(stream_items(stand_in().base(scenario)), expected) << "scenario " << scenario;
}

TEST_F(LlmProviderClient, StreamedFailuresArriveAsErrorItems) {
  struct Case {
    std::string base_url;
    std::string error;  // the whole text, or its beginning when it ends with "..."
  };
  const std::string unauthorized =
      R"("API Error: 401 Unauthorized - {\"error\":{\"message\":\"Incorrect API key provided: [redacted].\",\"type\":\"invalid_request_error\",\"param\":null,\"code\":\"invalid_api_key\"}}")";
  const std::vector<Case> cases = {
      {stand_in().base("unauthorized"), unauthorized},
      {stand_in().base("missing"),
       R"("API Error: 404 Not Found - {\"error\":{\"message\":\"The model does not exist.\",\"type\":\"invalid_request_error\",\"param\":null,\"code\":\"model_not_found\"}}")"},
      {stand_in().base("broken"),
       R"("API Error: 500 Internal Server Error - <html><body>upstream exploded</body></html>")"},
      {stand_in().base("broken-cut"), R"("API Error: 500 Internal Server Error - Unknown error")"},
      {"http://127.0.0.1:1/v1", R"("Request error: Failed to connect to 127.0.0.1 port 1...)"},
      {"file:///etc/passwd",
       R"x("Request error: unsupported URL scheme `file` (only http and https are allowed)")x"},
      {"ftp://127.0.0.1/v1",
       R"x("Request error: unsupported URL scheme `ftp` (only http and https are allowed)")x"},
      {"127.0.0.1:1/v1",
       R"x("Request error: URL without a scheme (only http and https are allowed)")x"},
      {stand_in().base("redirect-file"), R"("Request error: Protocol \"file\" not supported...)"},
  };
  for (const Case& c : cases) {
    const auto items = stream_items(c.base_url);
    ASSERT_EQ(items.size(), 1u) << c.base_url;
    ASSERT_TRUE(items[0].error) << c.base_url;
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(items[0].error->starts_with(c.error.substr(0, c.error.size() - 3)))
          << c.base_url << ": " << *items[0].error;
    } else {
      EXPECT_EQ(*items[0].error, c.error) << c.base_url;
    }
    EXPECT_EQ(items[0].usage, Usage{}) << c.base_url;
  }
}

TEST_F(LlmProviderClient, AResetMidStreamEndsTheStreamAfterItsErrors) {
  velqo::test::LogCapture logs{"app::llm::openai_api"};
  const auto items = stream_items(stand_in().base("reset"));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], text("Hel"));
  EXPECT_EQ(items[1], text("lo"));
  ASSERT_TRUE(items[2].error);
  EXPECT_TRUE(items[2].error->starts_with("\"Stream error: ")) << *items[2].error;
  // The unfinished last line is read before the failure is reported; cut short, it waits in
  // the fragment buffer, which the end of the body reads.
  EXPECT_EQ(items[3],
            failure("\"Final parse error: EOF while parsing a string at line 1 column 17\""));
  const auto errors = logs.texts("error");
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Error parsing chunk: EOF while parsing a string at line 1 column 17");
  EXPECT_TRUE(errors[1].starts_with("Error reading stream: ")) << errors[1];
}

TEST_F(LlmProviderClient, AProviderErrorInsideTheStreamIsPassedOn) {
  const auto items = stream_items(stand_in().base("error-in-stream"));
  LlmStreamItem report;
  report.error = R"({"code":"rate_limited","message":"Rate limit reached","type":"requests"})";
  EXPECT_EQ(items, (std::vector<LlmStreamItem>{text("before"), report, text("after")}));
}

TEST_F(LlmProviderClient, ToolCallsMergeAsTheOpenAiStreamHelperAssemblesThem) {
  const auto items = stream_items(stand_in().base("tools"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], usage({9, 5, 14}));
  ASSERT_TRUE(items[1].tool_calls);
  const std::vector<StreamToolCall>& ours = *items[1].tool_calls;

  core::process::Options options;
  options.stdout_mode = core::process::Stdio::pipe;
  auto node = core::process::spawn(
      {"node", test::peers_dir + "/assemble_tool_calls.mjs", stand_in().base("tools")}, options);
  ASSERT_TRUE(node) << node.error().text();
  auto output = node->wait_with_output();
  ASSERT_TRUE(output && output->status.success()) << "the openai client could not assemble";
  const json::Value theirs = parse(output->out);
  ASSERT_EQ(ours.size(), theirs.array_size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const json::Value& t = theirs.as_array()[i];
    const json::Value& f = *t.find("function");
    EXPECT_EQ(ours[i].id, t.find("id")->as_string());
    EXPECT_EQ(ours[i].type, t.find("type")->as_string());
    EXPECT_EQ(ours[i].function.name, f.find("name")->as_string());
    EXPECT_EQ(ours[i].function.arguments_raw, f.find("arguments")->as_string());
    EXPECT_EQ(ours[i].function.arguments, parse(f.find("arguments")->as_string()));
    EXPECT_FALSE(ours[i].function.arguments_parsed);
  }
  EXPECT_EQ(ours[0].function.name, "get_weather");
  EXPECT_EQ(json::to_string(ours[0].function.arguments), R"({"city":"Paris","unit":"c"})");
}

// ---- stopping --------------------------------------------------------------------------------

// Polls the stand-in until it has seen `n` replies abandoned by their client.
bool abandoned_replies_reach(const test::StandIn& stand_in, std::uint64_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stand_in.stat("aborted") >= n) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(LlmProviderClient, DroppingAStreamStopsTheTransfer) {
  const std::uint64_t before = stand_in().stat("aborted");
  {
    auto p = provider(stand_in().base("stall"), Streaming::on);
    ItemStream stream = p->call(say_hello(), std::nullopt);
    Collector collector(stream);
    EXPECT_EQ(collector.first(1), std::vector<LlmStreamItem>{text("first")});
    // The next item never comes: the provider stalls. Ask for it, then go away.
    stream.next([](std::optional<LlmStreamItem>) { ADD_FAILURE() << "delivered after drop"; });
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    stream = ItemStream();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  }
  EXPECT_TRUE(abandoned_replies_reach(stand_in(), before + 1));
}

TEST_F(LlmProviderClient, DroppingAOneShotCallStopsTheTransfer) {
  const std::uint64_t before = stand_in().stat("aborted");
  const std::size_t seen = stand_in().record("/_requests").array_size();
  auto p = provider(stand_in().base("stall-head"), Streaming::off);
  {
    PendingCall call = p->call_sync(say_hello(), std::nullopt,
                                    [](auto) { ADD_FAILURE() << "answered after drop"; });
    // Wait until the request has reached the stand-in (the stand-in may have seen earlier
    // tests' requests), then go away.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (stand_in().record("/_requests").array_size() == seen &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(abandoned_replies_reach(stand_in(), before + 1));
}

TEST_F(LlmProviderClient, NothingIsSentBeforeTheFirstItemIsAskedFor) {
  velqo::test::LogCapture logs{"app::llm::openai_api"};
  const std::size_t seen = stand_in().record("/_requests").array_size();
  {
    // Any label makes the same client; only its log lines show it, lower-cased in full.
    auto p = create_provider(
        fixed_provider_config("DeepSeek-ÄİΣ", key, stand_in().base(), "gpt-test", Streaming::on));
    ItemStream stream = p->call(say_hello(), std::nullopt);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(stand_in().record("/_requests").array_size(), seen);
  EXPECT_EQ(logs.texts("info"),
            std::vector<std::string>{
                "Running call function for provider: deepseek-äi̇ς, streaming: true"});
}

// ---- the request on the wire -----------------------------------------------------------------

TEST_F(LlmProviderClient, SendsTheBodyAndHeadersExactly) {
  ProviderConfig config{
      .provider = "Mistral",
      .api_key = key,
      .base_url = stand_in().base("echo"),
      .model = "gpt-test",
      .supports_function_calling = true,
      .stream = true,
      .temperature = 0.7f,
      .top_p = 1.0f,
      .frequency_penalty = 0.0f,
      .presence_penalty = 0.5f,
      .max_tokens = 512,
  };
  const std::vector<Tool> tools = {
      Tool{"function", ToolDefinition{"get_weather", "Weather", parse(R"({"type":"object"})")}}};
  const std::vector<json::Value> messages = {
      parse(R"({"role":"user","content":"héllo \"you\"","name":"me"})")};
  const std::string sent_settings_and_messages =
      R"({"max_tokens":512,"messages":[{"content":"héllo \"you\"","name":"me","role":"user"}],"model":"gpt-test","presence_penalty":0.5,)";
  const std::string sent_tools_and_top_p =
      R"("tools":[{"function":{"description":"Weather","name":"get_weather","parameters":{"type":"object"}},"type":"function"}],"top_p":1.0})";

  velqo::test::LogCapture logs{"app::llm::openai_api"};
  auto p = create_provider(config);
  {
    // call_sync asks for the reply in one piece, whatever the client's own setting.
    auto reply = sync(*p, messages, tools);
    ASSERT_TRUE(reply) << reply.error().message;
    const json::Value request = echoed(reply->text);
    EXPECT_EQ(request.find("method")->as_string(), "POST");
    EXPECT_EQ(request.find("path")->as_string(), "/s/echo/v1/chat/completions");
    EXPECT_EQ(request.find("authorization")->as_string(), "Bearer " + key);
    EXPECT_EQ(request.find("content_type")->as_string(), "application/json");
    EXPECT_EQ(request.find("body")->as_string(),
              sent_settings_and_messages + R"("stream":false,"temperature":0.699999988079071,)" +
                  sent_tools_and_top_p);
  }
  {
    ItemStream stream = p->call(messages, tools);
    const auto items = Collector(stream).all();
    ASSERT_EQ(items.size(), 1u);
    const json::Value request = echoed(*items[0].content);
    EXPECT_EQ(
        request.find("body")->as_string(),
        sent_settings_and_messages +
            R"("stream":true,"stream_options":{"include_usage":true},"temperature":0.699999988079071,)" +
            sent_tools_and_top_p);
  }
  const auto infos = logs.texts("info");
  const std::string base = stand_in().base("echo");
  for (
      const std::string& line : {
          std::string("Running call_sync function for provider: mistral"),
          std::string("Running call function for provider: mistral, streaming: true"),
          std::string("Adding tools to request: [Tool { type: \"function\", function: "
                      "ToolDefinition { name: \"get_weather\", description: \"Weather\", "
                      "parameters: Some({\"type\":\"object\"}) } }]"),
          std::string("Provider: mistral, Model: Some(\"gpt-test\")"),
          "API Request URL: " + base + "/chat/completions",
          std::string("Messages being sent to API:"),
          std::string("  Message 0: content:\"héllo \\\"you\\\"\""),
          std::string(
              R"(Request payload (redacted): {"frequency_penalty":null,"max_tokens":512,"messages":[{"content":"héllo \"you\"","name":"me","role":"user"}],"model":"gpt-test","presence_penalty":0.5,"stream":true,"temperature":0.699999988079071,"tools":"[1 tools]","top_p":1.0})"),
      }) {
    EXPECT_NE(std::find(infos.begin(), infos.end(), line), infos.end()) << line;
  }
}

TEST_F(LlmProviderClient, AuthorizationHeaderAndUrlEdgeCases) {
  {
    // A key that cannot go into a header is sent as an empty header.
    auto p = provider(stand_in().base("echo"), Streaming::off, "sk-line\nfeed");
    auto reply = sync(*p);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(echoed(reply->text).find("authorization")->as_string(), "");
  }
  {
    // A base URL ending in a slash is used as it stands.
    auto p = provider(stand_in().base("echo") + "/", Streaming::off);
    auto reply = sync(*p);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(echoed(reply->text).find("path")->as_string(), "/s/echo/v1//chat/completions");
  }
}

// ---- one-shot operations ---------------------------------------------------------------------

TEST_F(LlmProviderClient, CallSyncAnswers) {
  struct Case {
    std::string scenario;
    std::expected<std::pair<std::string, Usage>, std::string> answer;
  };
  const std::vector<Case> cases = {
      {"", std::pair{std::string("Hello, 世界! 👋"), Usage{9, 5, 14}}},
      {"no-usage", std::pair{std::string("plain"), Usage{0, 0, 0}}},
      {"empty-choices", std::pair{std::string(), Usage{0, 0, 0}}},
      {"missing",
       std::unexpected(
           R"("API Error: 404 Not Found - {\"error\":{\"message\":\"The model does not exist.\",\"type\":\"invalid_request_error\",\"param\":null,\"code\":\"model_not_found\"}}")")},
      {"not-json",
       std::unexpected(
           R"("Parse error: error decoding response body: expected ident at line 1 column 2")")},
  };
  for (const Case& c : cases) {
    auto p = provider(stand_in().base(c.scenario), Streaming::off);
    auto reply = sync(*p);
    if (c.answer) {
      ASSERT_TRUE(reply) << c.scenario << ": " << reply.error().message;
      EXPECT_EQ(reply->text, c.answer->first) << c.scenario;
      EXPECT_EQ(reply->usage, c.answer->second) << c.scenario;
    } else {
      ASSERT_FALSE(reply) << c.scenario;
      EXPECT_EQ(reply.error().message, c.answer.error()) << c.scenario;
    }
  }
  auto unreachable = provider("http://127.0.0.1:1/v1", Streaming::off);
  auto reply = sync(*unreachable);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message.starts_with("\"Request error: Failed to connect"))
      << reply.error().message;
}

TEST_F(LlmProviderClient, TestConnectionMessages) {
  struct Case {
    std::string base_url;
    std::string api_key;
    std::optional<std::string> model;
    bool success;
    std::string message;  // whole, or its beginning when it ends with "..."
  };
  const std::vector<Case> cases = {
      {stand_in().base(), key, "gpt-test", true, "Connection successful, message received."},
      {stand_in().base(), key, "", true, "Connection successful, message received."},
      {stand_in().base(), "", std::nullopt, false, "API key is empty"},
      {stand_in().base(), key, std::nullopt, false, "No model specified"},
      {stand_in().base("unauthorized"), key, "gpt-test", false, "Status code: 401 Unauthorized"},
      {stand_in().base("empty-choices"), key, "gpt-test", false, "Status code: 200 OK"},
      {stand_in().base("not-json"), key, "gpt-test", false,
       "Error parsing response: expected ident at line 1 column 2"},
      {"http://127.0.0.1:1/v1", key, "gpt-test", false, "Error: Failed to connect to..."},
      {"file:///v1", key, "gpt-test", false,
       "Error: unsupported URL scheme `file` (only http and https are allowed)"},
  };
  for (const Case& c : cases) {
    auto p = provider(c.base_url, Streaming::off, c.api_key, c.model);
    auto result = check(*p);
    ASSERT_TRUE(result) << c.base_url;
    EXPECT_EQ(result->success, c.success) << c.base_url << " " << result->message;
    if (c.message.ends_with("..."))
      EXPECT_TRUE(result->message.starts_with(c.message.substr(0, c.message.size() - 3)))
          << result->message;
    else
      EXPECT_EQ(result->message, c.message) << c.base_url;
  }
}

TEST_F(LlmProviderClient, TestConnectionSendsAMinimalChat) {
  const std::size_t seen = stand_in().record("/_requests").array_size();
  auto p = provider(stand_in().base(), Streaming::off, key, "gpt-test");
  ASSERT_TRUE(check(*p));
  const json::Value requests = stand_in().record("/_requests");
  ASSERT_EQ(requests.array_size(), seen + 1);
  const json::Value& request = requests.as_array().back();
  EXPECT_EQ(request.find("path")->as_string(), "/v1/chat/completions");
  EXPECT_EQ(request.find("body")->as_string(),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"gpt-test","stream":false})");

  // Without a key nothing is sent at all.
  auto keyless = provider(stand_in().base(), Streaming::off, "", "gpt-test");
  ASSERT_TRUE(check(*keyless));
  EXPECT_EQ(stand_in().record("/_requests").array_size(), seen + 1);
}

TEST_F(LlmProviderClient, ListModels) {
  struct Case {
    std::string scenario;
    std::vector<std::string> models;  // compact JSON of each entry
    std::vector<std::string> errors;  // log lines
  };
  const std::vector<Case> cases = {
      {"",
       {R"({"created":1700000000,"id":"gpt-test","object":"model","owned_by":"velqo"})",
        R"({"created":1700000001,"id":"reasoner","object":"model","owned_by":"velqo"})"},
       {}},
      {"created", {}, {"Error listing models: 201 Created"}},
      {"missing", {}, {"Error listing models: 404 Not Found"}},
      {"models-object", {}, {}},
      {"not-json", {}, {"Error parsing models response: expected ident at line 1 column 2"}},
  };
  for (const Case& c : cases) {
    velqo::test::LogCapture logs{"app::llm::openai_api"};
    auto p = provider(stand_in().base(c.scenario), Streaming::off);
    auto list = models(*p);
    ASSERT_TRUE(list) << c.scenario << ": " << list.error().message;
    std::vector<std::string> texts;
    for (const json::Value& m : *list) texts.push_back(json::to_string(m));
    EXPECT_EQ(texts, c.models) << c.scenario;
    EXPECT_EQ(logs.texts("error"), c.errors) << c.scenario;
  }

  velqo::test::LogCapture logs{"app::llm::openai_api"};
  auto unreachable = provider("http://127.0.0.1:1/v1", Streaming::off);
  auto list = models(*unreachable);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message.starts_with("Failed to connect to")) << list.error().message;
  EXPECT_EQ(logs.texts("error"),
            std::vector<std::string>{"Error listing models: " + list.error().message});
}

TEST_F(LlmProviderClient, TheKeyAppearsInNoLogLineAndNoErrorText) {
  velqo::test::LogCapture logs{"app::llm::openai_api"};
  std::vector<std::string> texts;
  const std::string refusing = stand_in().base("unauthorized");
  {
    auto p = provider(refusing, Streaming::on);
    ItemStream stream = p->call(say_hello(), std::nullopt);
    for (const LlmStreamItem& item : Collector(stream).all())
      texts.push_back(item.error.value_or(""));
  }
  {
    auto p = provider(refusing, Streaming::off);
    auto reply = sync(*p);
    ASSERT_FALSE(reply);
    texts.push_back(reply.error().message);
    auto result = check(*p);
    ASSERT_TRUE(result);
    texts.push_back(result->message);
    auto list = models(*p);
    ASSERT_TRUE(list);
  }
  for (const std::string& line : logs.lines()) texts.push_back(line);
  bool quoted = false;
  for (const std::string& t : texts) {
    EXPECT_EQ(t.find(key), std::string::npos) << t;
    quoted = quoted || t.find("Incorrect API key provided: [redacted].") != std::string::npos;
  }
  // The stand-in did quote the key; what reached us had it taken out.
  EXPECT_TRUE(quoted);
}

}  // namespace
}  // namespace velqo::gateway::llm
