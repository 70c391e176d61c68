// The route table and the CORS layer's decisions, without a server.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/server/cors.hpp"
#include "gateway/server/router.hpp"

namespace velqo::gateway::server {
namespace {

TEST(RouterTest, RoutesInTheirOrder) {
  struct Case {
    std::string method;
    std::string target;
    RouteId route;
  };
  const std::vector<Case> cases = {
      {"OPTIONS", "/api/chat/send", RouteId::preflight},
      {"OPTIONS", "/api/chat/send/", RouteId::preflight},
      {"OPTIONS", "/api/chat/send/?x=1", RouteId::preflight},
      {"OPTIONS", "/api/models/list/", RouteId::none},
      {"POST", "/api/chat/send/", RouteId::chat_send},
      {"POST", "/api/chat/send", RouteId::none},
      {"GET", "/api/chat/send/", RouteId::none},
      {"POST", "/api/models/connectivity/check/", RouteId::connectivity_check},
      {"POST", "/api/models/list/", RouteId::list_models},
      {"POST", "/api/models/list/?page=2", RouteId::list_models},
      {"POST", "http://127.0.0.1:9/api/models/list/", RouteId::list_models},
      {"POST", "/api/models/list", RouteId::none},
      {"POST", "/api/modelsx/list/", RouteId::none},
      {"POST", "/api/ai/command/", RouteId::ai_command},
      {"POST", "/api/ai/copilot/", RouteId::copilot},
      {"POST", "/api/ai/copilot//", RouteId::none},
      {"GET", "/cache/reports/abc.pdf", RouteId::cached_file},
      {"GET", "/cache/C:/notes.txt", RouteId::cached_file},
      {"GET", "/cache/a%2Fb/c.pdf", RouteId::cached_file},
      {"GET", "/cache/a/b/c.pdf", RouteId::direct_file},
      {"GET", "/cache/a/readme", RouteId::direct_file},
      {"GET", "/cache/a/b.c.", RouteId::cached_file},
      {"GET", "/cache/a/b..", RouteId::cached_file},
      {"GET", "/cache/a/b.", RouteId::direct_file},
      {"GET", "/cache/a/.b.", RouteId::direct_file},
      {"GET", "/cache/a/..", RouteId::direct_file},
      {"GET", "/cache//tmp/x.pdf", RouteId::direct_file},
      {"GET", "/cache/", RouteId::direct_file},
      {"GET", "/cache", RouteId::none},
      {"GET", "/cachex/a/b.pdf", RouteId::none},
      {"HEAD", "/cache/a/b.pdf", RouteId::none},
      {"HEAD", "/cache//tmp/x", RouteId::none},
      {"POST", "/cache/a/b.pdf", RouteId::none},
      {"GET", "*", RouteId::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(match_route(c.method, target_path(c.target)).route, c.route);
  }
}

TEST(RouterTest, CachePiecesAreDecodedOnceAndSplitAtTheLastDot) {
  const RouteMatch m = match_route("GET", "/cache/a%2F..%2Fb/report.final%2525.PDF");
  ASSERT_EQ(m.route, RouteId::cached_file);
  EXPECT_EQ(m.folder, "a/../b");
  EXPECT_EQ(m.id, "report.final%25");
  EXPECT_EQ(m.format, "PDF");

  const RouteMatch invalid = match_route("GET", "/cache/%FF/x%C3.pdf");
  EXPECT_EQ(invalid.folder, "\xEF\xBF\xBD");
  EXPECT_EQ(invalid.id, "x\xEF\xBF\xBD");

  // The local file's path goes to its handler as sent: the handler decodes it, once.
  const RouteMatch direct = match_route("GET", "/cache//home/me/%E6%8A%A5%25252541.txt");
  ASSERT_EQ(direct.route, RouteId::direct_file);
  EXPECT_EQ(direct.path_text, "/home/me/%E6%8A%A5%25252541.txt");
}

TEST(RouterTest, ALastSegmentEndingInADotSplitsAtTheDotBeforeIt) {
  struct Case {
    std::string segment;
    std::string id;
    std::string format;
  };
  const std::vector<Case> cases = {
      {"a.b.", "a", "b."}, {"a.b.c.", "a.b", "c."}, {"a..", "a", "."},
      {"a...", "a.", "."}, {"x.y", "x", "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    const RouteMatch m = match_route("GET", "/cache/f/" + c.segment);
    ASSERT_EQ(m.route, RouteId::cached_file);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.format, c.format);
  }
}

TEST(RouterTest, TheAuthorityOfAnAbsoluteTarget) {
  struct Case {
    std::string target;
    std::optional<std::string> authority;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"/a/b?c", std::nullopt, "/a/b"},
      {"http://127.0.0.1:9/a?b", "127.0.0.1:9", "/a"},
      {"https://x.example", "x.example", "/"},
      {"http://x.example?q", "x.example", "/"},
      {"http://u@x.example:1/p", "u@x.example:1", "/p"},
      {"http:///p", "", "/p"},
      {"*", std::nullopt, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto authority = target_authority(c.target);
    EXPECT_EQ(authority ? std::optional<std::string>(*authority) : std::nullopt, c.authority);
    EXPECT_EQ(target_path(c.target), c.path);
  }
}

TEST(CorsTest, OnlyAValidMethodNameMakesAPreflight) {
  const Cors cors({"http://127.0.0.1:3000"});
  // Not a method name: the request goes on to the routes.
  for (const std::string value : {"", "P OST", "GET,POST"}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(cors.screen({"OPTIONS", std::nullopt, value, std::nullopt}));
  }
  EXPECT_FALSE(cors.screen({"POST", std::nullopt, "POST", std::nullopt}));
  const auto answered = cors.screen({"OPTIONS", std::nullopt, "PATCH", "x-a, x-b"});
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200u);
  EXPECT_EQ(*answered->header("Access-Control-Allow-Headers"), "x-a, x-b");
  const auto refused = cors.screen({"OPTIONS", std::nullopt, "MKCOL", std::nullopt});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400u);
}

TEST(CorsTest, RepliesKeepTheirVaryAndGetTheCallersOrigin) {
  const Cors cors({"http://127.0.0.1:3000", "https://app.example"});
  Response r = Response::empty(200);
  r.add_header("Access-Control-Allow-Origin", "*");
  r.add_header("Vary", "Accept-Encoding");
  cors.finish({"GET", "https://app.example", std::nullopt, std::nullopt}, r);
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].value, "https://app.example");
  EXPECT_EQ(r.headers[1].value,
            "Accept-Encoding, Origin, Access-Control-Request-Method, "
            "Access-Control-Request-Headers");

  Response without = Response::empty(200);
  without.add_header("Access-Control-Allow-Origin", "*");
  cors.finish({"GET", std::nullopt, std::nullopt, std::nullopt}, without);
  EXPECT_EQ(*without.header("access-control-allow-origin"), "*");

  // An origin is compared as a whole.
  EXPECT_TRUE(cors.screen({"GET", "https://app.example/", std::nullopt, std::nullopt}));
  EXPECT_TRUE(cors.screen({"GET", "https://app.example:443", std::nullopt, std::nullopt}));
  EXPECT_FALSE(cors.screen({"GET", "https://app.example", std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace velqo::gateway::server
