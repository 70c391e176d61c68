// net_fetch against the local server: the options as the page gives them, the request that goes
// out, the answer record, redirects, time limits, headers and the decoding of the body, checked
// against curl where curl reads the same URL.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "net_fixture.hpp"

namespace velqo::test {
namespace {

using core::json::Value;
using namespace std::chrono_literals;

const std::string fixed_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5_0) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/125.0.0.0 Safari/537.36";

class NetFetch : public NetFixture {
 protected:
  Value fetch(const std::string& url, std::string_view options = "") {
    std::string args = R"({"url":)" + core::json::Writer().value(url).str();
    if (!options.empty()) args += R"(,"options":)" + std::string(options);
    return value_of("net_fetch", args + "}");
  }
  // The request the server saw (its /echo answer).
  Value echoed(std::string_view options = "") {
    const Value answer = fetch(server_url("/echo"), options);
    return parsed(text_of(answer, "data"));
  }
  // The names of the headers the server received, lower-cased, in the order they came.
  static std::vector<std::string> names_sent(const Value& echo) {
    std::vector<std::string> out;
    for (const Value& pair : echo.find("headers")->as_array()) {
      std::string key = pair.as_array()[0].as_string();
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.push_back(std::move(key));
    }
    return out;
  }
  static std::vector<std::string> sent(const Value& echo, std::string_view name) {
    std::vector<std::string> out;
    const auto names = names_sent(echo);
    const auto& pairs = echo.find("headers")->as_array();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) out.push_back(pairs[i].as_array()[1].as_string());
    return out;
  }
};

TEST_F(NetFetch, AnswersTheSevenMembersInOrderWithTheBodyAsCurlReadsIt) {
  const Value answer = fetch(server_url("/status/404"));
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "status", "status_text", "headers",
                                                       "url", "data", "error"}));
  EXPECT_FALSE(answer.find("ok")->as_bool());
  EXPECT_EQ(answer.find("status")->as_unsigned(), 404u);
  EXPECT_EQ(text_of(answer, "status_text"), "Not Found");
  EXPECT_EQ(text_of(answer, "url"), server_url("/status/404"));
  EXPECT_EQ(text_of(answer, "data"), curl_body({server_url("/status/404")}));
  EXPECT_EQ(text_of(answer, "data"), "<h1>404</h1>");
  EXPECT_TRUE(answer.find("error")->is_null());
  EXPECT_EQ(text_of(*answer.find("headers"), "content-type"), "text/html");
}

TEST_F(NetFetch, MethodsOutsideTheSixKnownOnesAreSentAsGet) {
  struct Case {
    std::string options;
    std::string method;
  };
  for (const Case& c : std::vector<Case>{{"", "GET"},
                                         {"null", "GET"},
                                         {"{}", "GET"},
                                         {R"({"method":"post"})", "POST"},
                                         {R"({"method":"Delete"})", "DELETE"},
                                         {R"({"method":"patch"})", "PATCH"},
                                         {R"({"method":"po\u017ft"})", "POST"},
                                         {R"({"method":"options"})", "GET"},
                                         {R"({"method":"TRACE"})", "GET"},
                                         {R"({"method":""})", "GET"}}) {
    EXPECT_EQ(text_of(echoed(c.options), "method"), c.method) << c.options;
  }
  const Value head = fetch(server_url("/echo"), R"({"method":"head"})");
  EXPECT_EQ(text_of(head, "data"), "");
  EXPECT_EQ(head.find("status")->as_unsigned(), 200u);
}

TEST_F(NetFetch, SendsTheFixedUserAgentFirstThePagesHeadersAfterItAndTheBodyAsGiven) {
  const Value plain = echoed();
  EXPECT_EQ(sent(plain, "user-agent"), std::vector<std::string>{fixed_agent});
  EXPECT_TRUE(sent(plain, "accept-encoding").empty());
  EXPECT_TRUE(sent(plain, "content-type").empty());
  EXPECT_EQ(fixed_agent.size(), 116u);
  // Only the fixed User-Agent beside the Host line: no client default such as "Accept: */*".
  auto names = names_sent(plain);
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"host", "user-agent"}));

  const Value custom = echoed(
      R"({"headers":{"User-Agent":"page/1","X-Custom":"yes"},"body":"payload é","method":"GET"})");
  EXPECT_EQ(sent(custom, "user-agent"), (std::vector<std::string>{fixed_agent, "page/1"}));
  EXPECT_EQ(sent(custom, "x-custom"), std::vector<std::string>{"yes"});
  EXPECT_EQ(text_of(custom, "body"), "payload é");
  EXPECT_TRUE(sent(custom, "content-type").empty());

  // The array form: the six members in their order.
  const Value array = echoed(R"(["put", {"X-Custom":"arr"}, "b", 5000, true, 5])");
  EXPECT_EQ(text_of(array, "method"), "PUT");
  EXPECT_EQ(sent(array, "x-custom"), std::vector<std::string>{"arr"});
}

TEST_F(NetFetch, StatusTextComesFromTheTableNeverFromTheServer) {
  struct Case {
    std::string path;
    std::uint64_t status;
    bool ok;
    std::string text;
  };
  for (const Case& c :
       std::vector<Case>{{"/status/200?reason=Fine", 200, true, "OK"},
                         {"/status/203", 203, true, "Non Authoritative Information"},
                         {"/status/299", 299, true, "Unknown"},
                         {"/status/418", 418, false, "I'm a teapot"},
                         {"/status/599", 599, false, "Unknown"}}) {
    const Value answer = fetch(server_url(c.path));
    EXPECT_EQ(answer.find("status")->as_unsigned(), c.status) << c.path;
    EXPECT_EQ(answer.find("ok")->as_bool(), c.ok) << c.path;
    EXPECT_EQ(text_of(answer, "status_text"), c.text) << c.path;
    EXPECT_TRUE(answer.find("error")->is_null()) << c.path;
  }
}

TEST_F(NetFetch, ALimitOfNLetsNMinusOneRedirectsThroughAndNotFollowingAnswersTheRedirect) {
  const Value four = fetch(server_url("/redirect/4"));
  EXPECT_TRUE(four.find("ok")->as_bool());
  EXPECT_EQ(text_of(four, "data"), "end of the chain");
  EXPECT_EQ(text_of(four, "data"), curl_body({"-L", server_url("/redirect/4")}));
  EXPECT_EQ(text_of(four, "url"), server_url("/redirect/4"));

  struct Case {
    std::string path;
    std::string options;
  };
  for (const Case& c : std::vector<Case>{{"/redirect/5", ""},
                                         {"/redirect/1", R"({"max_redirects":1})"},
                                         {"/redirect/1", R"({"max_redirects":0})"},
                                         {"/to-file", ""}}) {
    const Value failed = fetch(server_url(c.path), c.options);
    EXPECT_EQ(failed.find("status")->as_unsigned(), 0u) << c.path << c.options;
    EXPECT_EQ(text_of(failed, "status_text"), "Request Error") << c.path << c.options;
    EXPECT_TRUE(text_of(failed, "error").starts_with("Request failed: ")) << c.path;
    EXPECT_TRUE(failed.find("data")->is_null());
    EXPECT_EQ(keys_of(*failed.find("headers")).size(), 0u);
  }

  const Value kept = fetch(server_url("/redirect/3"), R"({"follow_redirects":false})");
  EXPECT_EQ(kept.find("status")->as_unsigned(), 302u);
  EXPECT_EQ(text_of(kept, "status_text"), "Found");
  EXPECT_FALSE(kept.find("ok")->as_bool());
  EXPECT_EQ(text_of(kept, "data"), "moved");
  EXPECT_EQ(text_of(*kept.find("headers"), "location"), "/redirect/2");
}

TEST_F(NetFetch, TheTimeLimitEndsTheWaitForTheHeadOrTheBody) {
  const auto started = std::chrono::steady_clock::now();
  const Value at_once = fetch(server_url("/echo"), R"({"timeout":0})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(text_of(at_once, "status_text"), "Request Error");
  EXPECT_TRUE(text_of(at_once, "error").starts_with("Request failed: "));

  const Value silent = fetch(server_url("/silent"), R"({"timeout":300})");
  EXPECT_EQ(text_of(silent, "status_text"), "Request Error");

  const Value stalled = fetch(server_url("/stall"), R"({"timeout":500})");
  EXPECT_EQ(stalled.find("status")->as_unsigned(), 200u);
  EXPECT_EQ(text_of(stalled, "status_text"), "Response Read Error");
  EXPECT_TRUE(text_of(stalled, "error").starts_with("Failed to read response: "));
  EXPECT_EQ(text_of(*stalled.find("headers"), "content-length"), "100000");
  EXPECT_TRUE(stalled.find("data")->is_null());
}

TEST_F(NetFetch, URLsAndHeadersThatCannotBeSentFailAsRequestErrors) {
  for (const std::string& url :
       std::vector<std::string>{"not a url", "ftp://127.0.0.1/x", closed_url()}) {
    const Value answer = fetch(url);
    EXPECT_EQ(text_of(answer, "status_text"), "Request Error") << url;
    EXPECT_EQ(text_of(answer, "url"), url);
  }
  for (const std::string headers : {R"({"X-A":"one\r\nX-B: two"})", R"({"X-A":"a\u0001b"})",
                                    R"({"X-A":"a\u007fb"})", R"({"X A":"v"})", R"({"":"v"})"}) {
    const Value refused = fetch(server_url("/echo"), R"({"headers":)" + headers + "}");
    EXPECT_EQ(text_of(refused, "status_text"), "Request Error") << headers;
    EXPECT_TRUE(text_of(refused, "error").starts_with("Request failed: invalid header "))
        << text_of(refused, "error");
  }
}

TEST_F(NetFetch, ResponseHeadersKeepTheLastValueAndOnlyPlainASCII) {
  const Value answer = fetch(server_url("/headers"));
  const Value& headers = *answer.find("headers");
  EXPECT_EQ(text_of(headers, "set-cookie"), "b=2");
  EXPECT_EQ(text_of(headers, "x-raw"), "");
  EXPECT_EQ(text_of(headers, "x-plain"), "plain\tvalue");
}

TEST_F(NetFetch, TheBodyIsDecodedByItsCharsetItsByteOrderMarkOrElseAsUTF8) {
  struct Case {
    std::string path;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{"/latin1", "café €™"},
                                         {"/bom", "ünï"},
                                         {"/invalid-utf8", "a\uFFFDb\uFFFD"},
                                         {"/cjk", "你好，世界"}}) {
    EXPECT_EQ(text_of(fetch(server_url(c.path)), "data"), c.text) << c.path;
  }
}

TEST_F(NetFetch, OptionsOfTheWrongShapeRejectTheCall) {
  for (const std::string options :
       {R"({"timeout":-1})", R"({"timeout":1.5})", R"({"timeout":"5"})", R"({"headers":{"a":1}})",
        R"({"follow_redirects":"yes"})", R"({"max_redirects":4294967296})", R"("GET")", "7",
        R"([null,null,null,null,null])"}) {
    const platform::CallAnswer answer =
        call("net_fetch", R"({"url":")" + server_url("/echo") + R"(","options":)" + options + "}");
    EXPECT_FALSE(is_resolved(answer)) << options;
    EXPECT_NE(answer.json.find("invalid args `options` for command `net_fetch`: "),
              std::string::npos)
        << options << answer.json;
  }
  EXPECT_EQ(call("net_fetch", "{}"),
            rejected("invalid args `url` for command `net_fetch`: command net_fetch missing "
                     "required key url"));
}

}  // namespace
}  // namespace velqo::test
