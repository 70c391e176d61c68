// The route table, the CORS layer and the Host check, driven with curl and raw requests.
#include <gtest/gtest.h>

#include "gateway_fixture.hpp"

namespace velqo::test {
namespace {

constexpr const char* all_methods = "GET, POST, PUT, DELETE, HEAD, OPTIONS, CONNECT, PATCH, TRACE";
constexpr const char* vary =
    "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

class RoutesTest : public GatewayTest {
 protected:
  void SetUp() override {
    m_file = write_file(m_home.path() / "files" / "note.txt", "hello");
    start();
  }
  std::filesystem::path m_file;
};

TEST_F(RoutesTest, PreflightOfAnAllowedOriginIsAnsweredByTheLayer) {
  for (const std::string path : {"/api/models/list/", "/nothing"}) {
    SCOPED_TRACE(path);
    const HttpReply r = curl(path, {"-X", "OPTIONS", "-H", std::string("Origin: ") + page_origin,
                                    "-H", "Access-Control-Request-Method: POST", "-H",
                                    "Access-Control-Request-Headers: content-type"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("access-control-allow-origin"), page_origin);
    EXPECT_EQ(r.header("access-control-allow-methods"), all_methods);
    EXPECT_EQ(r.header("access-control-allow-headers"), "content-type");
    EXPECT_EQ(r.header("access-control-max-age"), "3600");
    EXPECT_EQ(r.header("vary"), vary);
    EXPECT_FALSE(r.header("access-control-allow-credentials"));
    EXPECT_FALSE(r.header("access-control-expose-headers"));
    EXPECT_EQ(r.body, "");
  }
}

TEST_F(RoutesTest, PreflightWithoutOriginOrRequestHeadersLeavesThoseOut) {
  const HttpReply r =
      curl("/api/models/list/", {"-X", "OPTIONS", "-H", "Access-Control-Request-Method: GET"});
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.header("access-control-allow-origin"));
  EXPECT_FALSE(r.header("access-control-allow-headers"));
  EXPECT_EQ(r.header("access-control-allow-methods"), all_methods);
}

TEST_F(RoutesTest, PreflightForAnUnknownMethodIsRefused) {
  for (const std::string method : {"PROPFIND", "post"}) {
    SCOPED_TRACE(method);
    const HttpReply r =
        curl("/api/models/list/", {"-X", "OPTIONS", "-H", std::string("Origin: ") + page_origin,
                                   "-H", "Access-Control-Request-Method: " + method});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Requested method is not allowed");
  }
}

TEST_F(RoutesTest, AForeignOriginIsRefusedBeforeAnyRoute) {
  const std::string file_path = "/cache/" + m_file.string();
  struct Case {
    std::string path;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {file_path, {}},
      {"/api/models/list/", {"-X", "OPTIONS", "-H", "Access-Control-Request-Method: POST"}},
      {"/api/chat/send/", {"-X", "OPTIONS"}},
      {"/nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-H", "Origin: https://evil.example"});
    const HttpReply r = curl(c.path, args);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Origin is not allowed to make this request");
    EXPECT_FALSE(r.header("access-control-allow-origin"));
  }
  // The file route never ran: the scopes are untouched.
  EXPECT_FALSE(m_shell.is_allowed_in_fs_scope(m_file));

  // The same request without an Origin is served.
  const HttpReply served = curl(file_path);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "hello");
  EXPECT_TRUE(m_shell.is_allowed_in_fs_scope(m_file));
  EXPECT_TRUE(m_shell.is_allowed_in_asset_scope(m_file));
}

TEST_F(RoutesTest, TheExplicitOptionsRoutesAnswerTheFixedReply) {
  for (const std::string path : {"/api/chat/send/", "/api/chat/send"}) {
    SCOPED_TRACE(path);
    const HttpReply bare = curl(path, {"-X", "OPTIONS"});
    EXPECT_EQ(bare.status, 200);
    EXPECT_EQ(bare.header("access-control-allow-origin"), "*");
    EXPECT_EQ(bare.header("access-control-allow-methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(bare.header("access-control-allow-headers"), "Content-Type, Authorization");
    EXPECT_EQ(bare.header("vary"), vary);
    EXPECT_EQ(bare.body, "");

    const HttpReply with_origin =
        curl(path, {"-X", "OPTIONS", "-H", std::string("Origin: ") + page_origin});
    EXPECT_EQ(with_origin.status, 200);
    EXPECT_EQ(with_origin.header("access-control-allow-origin"), page_origin);
    EXPECT_EQ(with_origin.count("access-control-allow-origin"), 1u);
    EXPECT_EQ(with_origin.header("access-control-allow-methods"), "GET, POST, OPTIONS");
  }
}

TEST_F(RoutesTest, RequestsThatNoRouteTakesGet404WithTheLayersHeaders) {
  struct Case {
    std::string path;
    std::vector<std::string> args;
  };
  const std::string file_path = "/cache/" + m_file.string();
  const std::vector<Case> cases = {
      {"/api/models/list/", {"-X", "OPTIONS"}},
      {"/api/models/list", {"-X", "POST", "-H", "Content-Type: application/json", "-d", "{}"}},
      {"/api/models/list/", {}},
      // No handler is installed in this server's slots: the model routes are unknown.
      {"/api/models/list/", {"-X", "POST", "-H", "Content-Type: application/json", "-d", "{}"}},
      {"/api/chat/send/", {"-X", "POST", "-H", "Content-Type: application/json", "-d", "{}"}},
      {"/api/chat/send/", {}},
      {"/api/ai/other/", {"-X", "POST"}},
      {"/cache/reports/abc.pdf", {"-I"}},
      {file_path, {"-I"}},
      {file_path, {"-X", "FOO"}},
      {file_path, {"-X", "POST"}},
      {"/cache", {}},
      {"/nothing", {}},
      {"/", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " +
                 (c.args.empty() ? "GET" : c.args[0] + " " + c.args[1 % c.args.size()]));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-H", std::string("Origin: ") + page_origin});
    const HttpReply r = curl(c.path, args);
    EXPECT_EQ(r.status, 404);
    // (curl -I writes the head where the body would go.)
    if (c.args.empty() || c.args[0] != "-I") {
      EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(r.header("access-control-allow-origin"), page_origin);
    EXPECT_EQ(r.header("vary"), vary);
  }
}

TEST_F(RoutesTest, OnlyTheGatewaysOwnHostNamesAreServed) {
  const std::string port = std::to_string(m_port);
  struct Case {
    std::string host;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, 404},
      {"localhost:" + port, 404},
      {"LocalHost:" + port, 404},
      {"evil.example:" + port, 403},
      {"127.0.0.1.evil.example:" + port, 403},
      {"127.0.0.1:" + std::to_string(m_port == 1 ? 2 : m_port - 1), 403},
      {"127.0.0.1", 403},
      {"[::1]:" + port, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(curl("/nothing", {"-H", "Host: " + c.host}).status, c.status);
    // Preflights are refused too.
    const HttpReply preflight =
        curl("/api/models/list/",
             {"-X", "OPTIONS", "-H", "Host: " + c.host, "-H", std::string("Origin: ") + page_origin,
              "-H", "Access-Control-Request-Method: POST"});
    EXPECT_EQ(preflight.status, c.status == 403 ? 403 : 200);
  }
  const HttpReply no_host = raw_reply("GET /nothing HTTP/1.0\r\n\r\n");
  EXPECT_EQ(no_host.status, 403);
}

TEST_F(RoutesTest, TheServerListensOnTheIpv4LoopbackOnly) {
  core::process::Options options;
  options.stdout_mode = core::process::Stdio::null;
  options.stderr_mode = core::process::Stdio::null;
  auto child = core::process::spawn(
      {"curl", "-sS", "--max-time", "5", "-g", "http://[::1]:" + std::to_string(m_port) + "/"},
      options);
  ASSERT_TRUE(child);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 7) << "curl's code for a refused connection";
}

TEST_F(RoutesTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  const std::string request = "GET /nothing HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  const std::string last = "GET /cache/" + m_file.string() + " HTTP/1.1\r\nHost: " + host() +
                           "\r\nConnection: close\r\n\r\n";
  const std::string answer = raw(request + request + last);
  std::size_t count = 0;
  for (std::size_t at = answer.find("HTTP/1.1 "); at != std::string::npos;
       at = answer.find("HTTP/1.1 ", at + 1))
    ++count;
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(answer.find("HTTP/1.1 404 Not Found\r\n"), 0u);
  EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("\r\n\r\nhello"));
}

// Framing that two readers of the same bytes could read differently is refused: a second Host
// or Origin (which one did the checks see?), a target whose own host is not the gateway, and
// a body coding the server does not read.
TEST_F(RoutesTest, AmbiguousFramingIsRefused) {
  const std::string own = host();
  const std::string file = "/cache/" + m_file.string();
  const std::string origin = std::string("Origin: ") + page_origin + "\r\n";
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"one Host", "GET " + file + " HTTP/1.1\r\nHost: " + own + "\r\n\r\n", 200},
      {"two Host headers",
       "GET " + file + " HTTP/1.1\r\nHost: " + own + "\r\nHost: evil.example\r\n\r\n", 400},
      {"two equal Host headers",
       "GET " + file + " HTTP/1.1\r\nHost: " + own + "\r\nHost: " + own + "\r\n\r\n", 400},
      {"two Origin headers",
       "GET " + file + " HTTP/1.1\r\nHost: " + own + "\r\n" + origin +
           "Origin: https://evil.example\r\n\r\n",
       400},
      {"an absolute target naming the gateway",
       "GET http://" + own + file + " HTTP/1.1\r\nHost: " + own + "\r\n\r\n", 200},
      {"an absolute target naming localhost",
       "GET http://localhost:" + std::to_string(m_port) + file + " HTTP/1.1\r\nHost: " + own +
           "\r\n\r\n",
       200},
      {"an absolute target naming another host",
       "GET http://evil.example:" + std::to_string(m_port) + file + " HTTP/1.1\r\nHost: " + own +
           "\r\n\r\n",
       403},
      {"an absolute target without the port",
       "GET http://127.0.0.1" + file + " HTTP/1.1\r\nHost: " + own + "\r\n\r\n", 403},
      {"an absolute target with user information",
       "GET http://me@" + own + file + " HTTP/1.1\r\nHost: " + own + "\r\n\r\n", 403},
      {"an absolute https target naming another host",
       "GET https://evil.example/api/models/list/ HTTP/1.1\r\nHost: " + own + "\r\n\r\n", 403},
      {"chunked",
       "POST /nothing HTTP/1.1\r\nHost: " + own + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       404},
      {"a coding other than chunked",
       "POST /api/models/list/ HTTP/1.1\r\nHost: " + own +
           "\r\nContent-Type: application/json\r\nTransfer-Encoding: xchunked\r\n\r\n2\r\n{}"
           "\r\n0\r\n\r\n",
       501},
      {"gzip before chunked",
       "POST /nothing HTTP/1.1\r\nHost: " + own +
           "\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       501},
      {"chunked in a second header after another coding",
       "POST /nothing HTTP/1.1\r\nHost: " + own +
           "\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request = c.request;
    request.insert(request.find("\r\n") + 2, "Connection: close\r\n");
    EXPECT_EQ(raw_reply(request).status, c.status);
  }
  EXPECT_EQ(curl("/nothing").status, 404) << "the server goes on";
}

TEST_F(RoutesTest, MalformedRequestsAreRefusedAndTheServerGoesOn) {
  EXPECT_TRUE(raw("NOT A REQUEST\r\n\r\n").starts_with("HTTP/1.1 400 "));
  EXPECT_TRUE(
      raw("GET / HTTP/1.1\r\nHost: " + host() + "\r\nX: " + std::string(40000, 'a') + "\r\n\r\n")
          .starts_with("HTTP/1.1 431 "));
  EXPECT_EQ(curl("/nothing").status, 404);
}

}  // namespace
}  // namespace velqo::test
