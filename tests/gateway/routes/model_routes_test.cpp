// POST /api/models/connectivity/check/ and POST /api/models/list/ against the provider
// stand-in; and the key, which no route writes to a reply or a log line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "routes_fixture.hpp"

namespace velqo::test {
namespace {

constexpr std::string_view model_target = "app::server::model";

std::string check_body(const std::string& base_url, std::string model = R"("gpt-test")",
                       std::string key = api_key) {
  return R"({"provider":"Stand-In","api_key":)" + json::quote(key) + R"(,"base_url":)" +
         json::quote(base_url) + (model.empty() ? "" : R"(,"model":)" + model) + "}";
}

class ModelRoutes : public RoutesFixture {};

TEST_F(ModelRoutes, TheConnectivityCheckAnswersEveryOutcomeWith200) {
  struct Case {
    std::string body;
    std::string reply;  // one ending in "..." gives the reply's beginning
    bool reaches_provider;
  };
  const std::vector<Case> cases = {
      {check_body(stand_in().base()), R"({"result":1,"message":"Success"})", true},
      {check_body(stand_in().base(), R"("gpt-test")", ""),
       R"({"result":2,"message":"API key is empty"})", false},
      {check_body(stand_in().base(), ""), R"({"result":2,"message":"No model specified"})", false},
      {check_body(stand_in().base(), "null"), R"({"result":2,"message":"No model specified"})",
       false},
      {check_body(stand_in().base("unauthorized")),
       R"({"result":2,"message":"Status code: 401 Unauthorized"})", true},
      {check_body(stand_in().base("empty-choices")),
       R"({"result":2,"message":"Status code: 200 OK"})", true},
      {check_body(unreachable()), R"({"result":2,"message":"Error: Failed to connect to...)",
       false},
      // The array form: four places, the model null; an extra member of another name is skipped.
      {R"(["Stand-In","k",)" + json::quote(stand_in().base()) + ",null]",
       R"({"result":2,"message":"No model specified"})", false},
      {R"({"provider":"Stand-In","api_key":"k","base_url":)" + json::quote(stand_in().base()) +
           R"(,"model":"gpt-test","stream":true})",
       R"({"result":1,"message":"Success"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    RouteLogs logs;
    const std::size_t seen = stand_in().record("/_requests").array_size();
    const HttpReply r = post("/api/models/connectivity/check/", c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_FALSE(r.header("access-control-allow-credentials"));
    if (c.reply.ends_with("..."))
      EXPECT_TRUE(r.body.starts_with(c.reply.substr(0, c.reply.size() - 3))) << r.body;
    else
      EXPECT_EQ(r.body, c.reply);
    EXPECT_EQ(stand_in().record("/_requests").array_size(), seen + (c.reaches_provider ? 1 : 0));
    EXPECT_EQ(logs.texts(model_target, "info"),
              std::vector<std::string>{"收到模型连接性检查请求: provider=Stand-In"});
  }
}

TEST_F(ModelRoutes, TheModelListAnswersTheProvidersEntriesWithSortedKeys) {
  struct Case {
    std::string base_url;
    int status;
    std::string reply;  // one ending in "..." gives the reply's beginning
    std::vector<std::string> infos;
    std::vector<std::string> errors;
  };
  const std::string asked = "收到获取模型列表请求: provider=Stand-In";
  const std::vector<Case> cases = {
      {stand_in().base(),
       200,
       R"({"models":[{"created":1700000000,"id":"gpt-test","object":"model","owned_by":"velqo"},)"
       R"({"created":1700000001,"id":"reasoner","object":"model","owned_by":"velqo"}],"success":true})",
       {asked, "成功获取到2个模型"},
       {}},
      // A bad status is the provider client's to log; the list is then empty.
      {stand_in().base("missing"),
       200,
       R"({"models":[],"success":true})",
       {asked, "成功获取到0个模型"},
       {}},
      {unreachable(),
       500,
       R"({"message":"获取模型列表失败: Failed to connect to...)",
       {asked},
       {"获取模型列表失败: Failed to connect to..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_url);
    RouteLogs logs;
    const HttpReply r = post("/api/models/list/", check_body(c.base_url));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("content-type"), "application/json");
    if (c.reply.ends_with("...")) {
      EXPECT_TRUE(r.body.starts_with(c.reply.substr(0, c.reply.size() - 3))) << r.body;
      const json::Value reply = parse(r.body);
      // The message is the error line, then an empty list.
      EXPECT_EQ(r.body, R"({"message":)" + json::quote(text_of(reply, "message")) +
                            R"(,"models":[],"success":false})");
      EXPECT_EQ(logs.texts(model_target, "error"),
                std::vector<std::string>{text_of(reply, "message")});
    } else {
      EXPECT_EQ(r.body, c.reply);
      EXPECT_EQ(logs.texts(model_target, "error"), c.errors);
    }
    EXPECT_EQ(logs.texts(model_target, "info"), c.infos);
  }
}

TEST_F(ModelRoutes, BodiesThatDoNotReadAreRefusedBeforeTheHandler) {
  struct Case {
    std::string path;
    std::string body;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"/api/models/list/", R"({"provider":"p","api_key":"k"})",
       "Json deserialize error: missing field `base_url` at line 1 column 30"},
      {"/api/models/connectivity/check/", R"(["p","k","b"])",
       "Json deserialize error: invalid length 3, expected struct ConnectivityCheckRequest with 4 "
       "elements at line 1 column 13"},
      {"/api/models/connectivity/check/", R"({"provider":null,"api_key":"k","base_url":"b"})",
       "Json deserialize error: invalid type: null, expected a string at line 1 column 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    RouteLogs logs;
    const HttpReply r = post(c.path, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, c.refusal);
    EXPECT_TRUE(logs.all().empty());
  }
}

// ---- the key ---------------------------------------------------------------------------------

class ProviderKey : public RoutesFixture {};

TEST_F(ProviderKey, AppearsInNoReplyAndNoLogLine) {
  // The stand-in quotes the key it refused; the page's labels may hold it too.
  const std::string refusing = stand_in().base("unauthorized");
  const std::string label = "Stand-In " + api_key;
  const std::string key = json::quote(api_key);
  const std::string base = json::quote(refusing);
  const std::string config =
      R"("provider":)" + json::quote(label) + R"(,"api_key":)" + key + R"(,"base_url":)" + base;
  RouteLogs logs;
  std::vector<std::string> replies;
  replies.push_back(read_stream("/api/chat/send/", StreamMode::sse,
                                R"({"messages":[],"user_id":)" + key + R"(,"model_id":)" + key +
                                    R"(,"model_config":{)" + config +
                                    R"(,"model":"m","supports_function_calling":false,)"
                                    R"("temperature":1,"top_p":1,"frequency_penalty":0,)"
                                    R"("presence_penalty":0,"max_tokens":0}})")
                        .raw);
  replies.push_back(read_stream("/api/ai/command/", StreamMode::lines,
                                R"({"api_key":)" + key + R"(,"base_url":)" + base +
                                    R"(,"model":"m","provider":)" + json::quote(label) +
                                    R"(,"messages":[]})")
                        .raw);
  replies.push_back(post("/api/ai/copilot/", R"({"api_key":)" + key + R"(,"base_url":)" + base +
                                                 R"(,"model":"m","provider":)" +
                                                 json::quote(label) + R"(,"prompt":"hi"})")
                        .body);
  replies.push_back(
      post("/api/models/connectivity/check/", "{" + config + R"(,"model":"m"})").body);
  replies.push_back(post("/api/models/list/", "{" + config + "}").body);
  replies.push_back(
      post("/api/models/list/", R"({"provider":"p","api_key":)" + key + R"(,"base_url":)" +
                                    json::quote("http://" + api_key + ".invalid/v1") + "}")
          .body);

  for (const std::string& reply : replies) {
    EXPECT_FALSE(reply.empty());
    EXPECT_EQ(reply.find(api_key), std::string::npos) << reply;
  }
  const std::vector<LogLine> lines = logs.all();
  ASSERT_FALSE(lines.empty());
  bool labelled = false;
  for (const LogLine& line : lines) {
    EXPECT_EQ(line.text.find(api_key), std::string::npos) << line.target << ": " << line.text;
    labelled = labelled || line.text.find("Stand-In [redacted]") != std::string::npos;
  }
  EXPECT_TRUE(labelled);
}

}  // namespace
}  // namespace velqo::test
