// The HTTP plugin against a real HTTP server on the loopback address: the scope check before
// anything is sent (and on every redirect), the head and the body as the page receives them,
// and cancelling a request whose body is still on its way.
#include <gtest/gtest.h>

#include <utility>  // before Asio

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "plugin_fixture.hpp"
#include "support/loopback_server.hpp"

namespace velqo::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One request per connection; each connection has its own thread, so a slow answer holds up
// nothing else. Handlers write raw HTTP/1.1.
class TestServer {
 public:
  using Handler = std::function<void(const SeenRequest&, tcp::socket&)>;

  ~TestServer() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_released.notify_all();
    m_server.stop();
  }

  [[nodiscard]] std::uint16_t port() const { return m_server.port(); }
  [[nodiscard]] std::string url(std::string_view path) const { return m_server.url(path); }

  // By path without the query; other paths get echo().
  void route(std::string path, Handler handler) {
    std::lock_guard lock(m_mutex);
    m_routes[std::move(path)] = std::move(handler);
  }

  [[nodiscard]] std::vector<SeenRequest> seen() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

  // Blocks a handler until the server stops; returns at once if it already has.
  void wait_for_stop() {
    std::unique_lock lock(m_mutex);
    m_released.wait(lock, [this] { return m_stopping; });
  }

  static void respond(tcp::socket& socket, int status, std::string_view reason,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      std::string_view body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    boost::system::error_code ignored;
    asio::write(socket, asio::buffer(head), ignored);
    asio::write(socket, asio::buffer(body.data(), body.size()), ignored);
  }

  // 200 with the request in headers and the request body (or a greeting) as the body.
  static void echo(const SeenRequest& request, tcp::socket& socket) {
    std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Type", "text/plain"},
        {"X-Echo-Method", request.method},
        {"X-Echo-Target", request.target},
    };
    if (auto custom = request.headers.find("x-custom"); custom != request.headers.end())
      headers.emplace_back("X-Echo-Custom", custom->second);
    respond(socket, 200, "OK", headers,
            request.body.empty() ? "hello from " + request.target : request.body);
  }

 private:
  void serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    boost::system::error_code error;
    beast::http::read(socket, buffer, request, error);
    if (error) return;
    SeenRequest seen{
        std::string(request.method_string()), std::string(request.target()), {}, request.body()};
    for (const auto& field : request) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      seen.headers[name] = std::string(field.value());
    }
    Handler handler = echo;
    {
      std::lock_guard lock(m_mutex);
      m_seen.push_back(seen);
      const std::string path = seen.target.substr(0, seen.target.find('?'));
      if (auto it = m_routes.find(path); it != m_routes.end()) handler = it->second;
    }
    handler(seen, socket);
    socket.shutdown(tcp::socket::shutdown_both, error);
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_stopping = false;
  std::map<std::string, Handler> m_routes;
  std::vector<SeenRequest> m_seen;
  // Last: its threads use the members above, and it joins them first.
  LoopbackServer m_server{[this](tcp::socket socket) { serve(std::move(socket)); }};
};

std::string bytes_json(std::string_view text) {
  std::string out = "[";
  for (char c : text) {
    if (out.size() > 1) out += ',';
    out += std::to_string(static_cast<unsigned char>(c));
  }
  return out + "]";
}

class HttpPluginTest : public PluginFixture {
 protected:
  static constexpr std::uint64_t channel = 77;
  static constexpr std::string_view channel_text = "__CHANNEL__:77";

  // "fetch" with this client configuration (JSON members without the braces); the rid.
  std::string fetch(std::string_view client_members) {
    const auto answer =
        call("plugin:http|fetch", "{\"clientConfig\":{" + std::string(client_members) + "}}");
    EXPECT_EQ(answer.outcome, platform::Outcome::resolve) << answer.json;
    return answer.json;
  }
  std::string get_config(std::string_view url) {
    return "\"method\":\"GET\",\"url\":" + core::json::quote(url) + ",\"headers\":[]";
  }

  platform::CallAnswer send(const std::string& rid) {
    return call("plugin:http|fetch_send", "{\"rid\":" + rid + "}");
  }
  std::future<platform::CallAnswer> read_body_async(const std::string& rid) {
    return shell.call("plugin:http|fetch_read_body", "{\"rid\":" + rid + ",\"streamChannel\":\"" +
                                                         std::string(channel_text) + "\"}");
  }

  // The byte messages of the channel, in order, and whether the end message followed them.
  struct Received {
    std::vector<core::json::Bytes> chunks;
    bool ended = false;
  };
  Received received() const {
    Received out;
    for (const auto& record : shell.channel_messages()) {
      EXPECT_EQ(record.window, "main");
      EXPECT_EQ(record.channel, channel);
      EXPECT_FALSE(out.ended) << "a message after the end";
      if (const auto* bytes = std::get_if<core::json::Bytes>(&record.message))
        out.chunks.push_back(*bytes);
      else
        out.ended = std::get<std::string>(record.message) == "null";
    }
    return out;
  }
  static std::string joined(const Received& received) {
    std::string out;
    for (const auto& chunk : received.chunks) out.append(chunk.begin(), chunk.end());
    return out;
  }

  static core::json::Value parsed(const platform::CallAnswer& answer) {
    auto value = core::json::parse(answer.json);
    EXPECT_TRUE(value.has_value()) << answer.json;
    return value ? *value : core::json::Value{};
  }
  static std::optional<std::string> header(const core::json::Value& head, std::string_view name) {
    const core::json::Value* headers = head.find("headers");
    if (headers == nullptr || !headers->is_array()) return std::nullopt;
    for (const core::json::Value& pair : headers->as_array()) {
      if (pair.is_array() && pair.as_array().size() == 2 && pair.as_array()[0].is_string() &&
          pair.as_array()[0].as_string() == name)
        return pair.as_array()[1].as_string();
    }
    return std::nullopt;
  }

  TestServer server;
};

TEST_F(HttpPluginTest, FetchOnLoopbackAnswersStatusHeadersAndTheBodyOverTheChannel) {
  struct Case {
    const char* name;
    std::string client;  // the members after "url"
    std::string expected_method;
    std::string expected_body;
  };
  const std::string post_body = std::string("bin\0\xff ok", 7);
  const Case cases[] = {
      {"get", "\"method\":\"GET\",\"headers\":[[\"X-Custom\",\"v1\"]]", "GET",
       "hello from /any/path?q=1"},
      {"post",
       "\"method\":\"POST\",\"headers\":[[\"X-Custom\",\"v2\"]],\"data\":" + bytes_json(post_body),
       "POST", post_body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell.clear_records();
    const std::string url = server.url("/any/path?q=1");
    const std::string rid = fetch("\"url\":" + core::json::quote(url) + "," + c.client);

    const auto answer = send(rid);
    ASSERT_EQ(answer.outcome, platform::Outcome::resolve) << answer.json;
    const core::json::Value head = parsed(answer);
    EXPECT_EQ(head.find("status")->as_unsigned(), 200u);
    EXPECT_EQ(head.find("statusText")->as_string(), "OK");
    EXPECT_EQ(head.find("url")->as_string(), url);
    EXPECT_EQ(header(head, "X-Echo-Method"), c.expected_method);
    EXPECT_EQ(header(head, "X-Echo-Custom"), c.name == std::string("get") ? "v1" : "v2");
    EXPECT_EQ(header(head, "Content-Length"), std::to_string(c.expected_body.size()));

    ASSERT_NE(head.find("rid"), nullptr);
    EXPECT_EQ(std::to_string(head.find("rid")->as_unsigned()), rid);
    auto body = read_body_async(rid);
    ASSERT_EQ(body.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(body.get(), resolved("null"));
    const Received got = received();
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(joined(got), c.expected_body);
  }
  // The body went as the bytes given, with no type that the page did not set.
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].body, post_body);
  EXPECT_FALSE(seen[1].headers.contains("content-type"));
  EXPECT_FALSE(seen[1].headers.contains("expect"));
}

TEST_F(HttpPluginTest, StatusTextAndHeadersOfTheServerReachThePage) {
  server.route("/made", [](const SeenRequest&, tcp::socket& socket) {
    TestServer::respond(socket, 201, "Made Here", {{"X-One", "1"}, {"X-Empty", ""}}, "");
  });
  const std::string rid = fetch(get_config(server.url("/made")));
  const auto answer = send(rid);
  ASSERT_EQ(answer.outcome, platform::Outcome::resolve) << answer.json;
  const core::json::Value head = parsed(answer);
  EXPECT_EQ(head.find("status")->as_unsigned(), 201u);
  EXPECT_EQ(head.find("statusText")->as_string(), "Made Here");
  EXPECT_EQ(header(head, "X-One"), "1");
  EXPECT_EQ(header(head, "X-Empty"), "");
  // An empty body ends at once.
  auto body = read_body_async(rid);
  ASSERT_EQ(body.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(body.get(), resolved("null"));
  const Received got = received();
  EXPECT_TRUE(got.ended);
  EXPECT_TRUE(got.chunks.empty());
  // The request is gone once its body has been read.
  EXPECT_EQ(send(rid), rejected("request not found: " + rid));
}

TEST_F(HttpPluginTest, UrlsOutsideTheScopeAreRefusedBeforeAnythingIsSent) {
  const std::string port = std::to_string(server.port());
  for (const std::string& url :
       {"https://127.0.0.1:" + port + "/any/path", "http://localhost:" + port + "/any/path",
        "http://127.0.0.2:" + port + "/any/path", std::string("/relative")}) {
    SCOPED_TRACE(url);
    const auto answer = call("plugin:http|fetch", "{\"clientConfig\":{" + get_config(url) + "}}");
    EXPECT_EQ(answer, rejected("url not allowed on the configured scope: " + url));
  }
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(HttpPluginTest, ACallWithoutACommandScopeReachesNothing) {
  std::promise<platform::CallAnswer> promise;
  auto answer = promise.get_future();
  const std::string url = server.url("/any/path");
  platform::PluginInvocation invocation{
      .call = {.command = "plugin:http|fetch",
               .payload = *core::json::parse("{\"clientConfig\":{" + get_config(url) + "}}"),
               .window = "main",
               .webview = "main",
               .origin = "velqo-app://localhost",
               .top_frame = true,
               .resolver = platform::Resolver([&promise](platform::Outcome o, std::string json) {
                 promise.set_value({o, std::move(json)});
               })},
      .page_url = std::string(local_page),
      .scope_id = std::nullopt,
  };
  ASSERT_TRUE(registry.dispatch(std::move(invocation)));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answer.get(), rejected("url not allowed on the configured scope: " + url));
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(HttpPluginTest, EveryRedirectIsCheckedAgainstTheScope) {
  const std::string port = std::to_string(server.port());
  auto redirect = [](int status, std::string location) {
    return [status, location](const SeenRequest&, tcp::socket& socket) {
      TestServer::respond(socket, status, "Moved", {{"Location", location}}, "moved");
    };
  };
  server.route("/to/localhost", redirect(302, "http://localhost:" + port + "/landed"));
  server.route("/to/https", redirect(307, "https://127.0.0.1:" + port + "/landed"));
  server.route("/to/relative", redirect(302, "/landed?from=relative"));
  server.route("/to/relative/twice", redirect(301, "/to/relative"));
  server.route("/see/other", redirect(303, "/landed"));
  server.route("/keep/method", redirect(307, "/landed"));

  struct Case {
    const char* path;
    const char* method;
    std::optional<std::uint32_t> max_redirections;
    // Either the refusal (the URL after the text) or the final response.
    std::optional<std::string> refused;
    long status = 0;
    std::string final_path{};
    std::string landed_method{};
  };
  const Case cases[] = {
      {"/to/localhost", "GET", {}, "http://localhost:" + port + "/landed"},
      {"/to/https", "GET", {}, "https://127.0.0.1:" + port + "/landed"},
      {"/to/relative/twice", "GET", {}, {}, 200, "/landed?from=relative", "GET"},
      {"/to/relative/twice", "GET", 1, {}, 302, "/to/relative", ""},
      {"/to/relative", "GET", 0, {}, 302, "/to/relative", ""},
      {"/see/other", "POST", {}, {}, 200, "/landed", "GET"},
      {"/keep/method", "POST", {}, {}, 200, "/landed", "POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string client = "\"method\":\"" + std::string(c.method) +
                         "\",\"url\":" + core::json::quote(server.url(c.path)) + ",\"headers\":[]";
    if (c.method == std::string("POST")) client += ",\"data\":" + bytes_json("payload");
    if (c.max_redirections) client += ",\"maxRedirections\":" + std::to_string(*c.max_redirections);
    const std::string rid = fetch(client);
    const auto before = server.seen().size();
    const auto answer = send(rid);
    if (c.refused) {
      EXPECT_EQ(answer, rejected("url not allowed on the configured scope: " + *c.refused));
      EXPECT_EQ(server.seen().size(), before + 1) << "only the first hop was sent";
      continue;
    }
    ASSERT_EQ(answer.outcome, platform::Outcome::resolve) << answer.json;
    const core::json::Value head = parsed(answer);
    EXPECT_EQ(head.find("status")->as_unsigned(), static_cast<std::uint64_t>(c.status));
    EXPECT_EQ(head.find("url")->as_string(), server.url(c.final_path));
    if (!c.landed_method.empty()) {
      const SeenRequest landed = server.seen().back();
      EXPECT_EQ(landed.target, c.final_path);
      EXPECT_EQ(landed.method, c.landed_method);
      EXPECT_EQ(landed.body, c.landed_method == "GET" ? "" : "payload");
    }
    EXPECT_EQ(call("plugin:http|fetch_cancel", "{\"rid\":" + rid + "}"), resolved("null"));
  }
}

TEST_F(HttpPluginTest, ALargeBodyArrivesInOrderInBoundedChunks) {
  std::string big(3 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 251) % 256);
  server.route("/big", [&big](const SeenRequest&, tcp::socket& socket) {
    TestServer::respond(socket, 200, "OK", {{"Content-Type", "application/octet-stream"}}, big);
  });
  const std::string rid = fetch(get_config(server.url("/big")));
  ASSERT_EQ(send(rid).outcome, platform::Outcome::resolve);
  auto body = read_body_async(rid);
  ASSERT_EQ(body.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(body.get(), resolved("null"));
  const Received got = received();
  EXPECT_TRUE(got.ended);
  for (const auto& chunk : got.chunks) {
    EXPECT_FALSE(chunk.empty());
    EXPECT_LE(chunk.size(), 64u * 1024u);
  }
  EXPECT_TRUE(joined(got) == big) << "the body differs";
}

TEST_F(HttpPluginTest, CancelEndsARequestWhoseBodyIsStillOnItsWay) {
  server.route("/slow", [this](const SeenRequest&, tcp::socket& socket) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n" +
        std::string(1000, 'a');
    boost::system::error_code ignored;
    asio::write(socket, asio::buffer(head), ignored);
    server.wait_for_stop();  // the rest never comes
  });
  const std::string rid = fetch(get_config(server.url("/slow")));
  ASSERT_EQ(send(rid).outcome, platform::Outcome::resolve);
  auto body = read_body_async(rid);

  // The first piece reaches the page while the transfer still waits for the rest.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (received().chunks.empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(joined(received()), std::string(1000, 'a'));
  EXPECT_EQ(body.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  // A second read of the same body is refused and leaves the first one alone.
  auto second = read_body_async(rid);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(second.get(), rejected("response body already read"));

  // Well before the wait for the network would time out by itself.
  EXPECT_EQ(call("plugin:http|fetch_cancel", "{\"rid\":" + rid + "}"), resolved("null"));
  ASSERT_EQ(body.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(body.get(), rejected("request cancelled"));
  EXPECT_FALSE(received().ended);
  EXPECT_EQ(call("plugin:http|fetch_cancel", "{\"rid\":" + rid + "}"),
            rejected("request not found: " + rid));
}

TEST_F(HttpPluginTest, CancelEndsARequestWaitingForItsHead) {
  server.route("/silent", [this](const SeenRequest&, tcp::socket&) { server.wait_for_stop(); });
  const std::string rid = fetch(get_config(server.url("/silent")));
  auto head = shell.call("plugin:http|fetch_send", "{\"rid\":" + rid + "}");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server.seen().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(call("plugin:http|fetch_cancel", "{\"rid\":" + rid + "}"), resolved("null"));
  ASSERT_EQ(head.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(head.get(), rejected("request cancelled"));
}

TEST_F(HttpPluginTest, HeadersThatWouldSplitTheRequestAreRefused) {
  for (const char* headers : {R"([["X-A","one\r\nX-B: two"]])", R"([["Bad Name","v"]])"}) {
    SCOPED_TRACE(headers);
    const auto answer = call("plugin:http|fetch", "{\"clientConfig\":{\"method\":\"GET\",\"url\":" +
                                                      core::json::quote(server.url("/x")) +
                                                      ",\"headers\":" + headers + "}}");
    EXPECT_EQ(answer.outcome, platform::Outcome::reject);
  }
  EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace velqo::test
