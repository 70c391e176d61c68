// The HTTP engine against real HTTP servers on the loopback address: back-pressure under a slow
// consumer, cancelling from another thread, the redirect hook, refused headers, many streams on
// a fixed number of threads, and a connection reset in the middle of a body.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <utility>  // before Asio

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/http/engine.hpp"
#include "support/loopback_server.hpp"

namespace velqo::core::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// One request per connection (or, kept, one request after the other until the client closes),
// each connection on a thread of its own (counted, so that the engine's threads can be told apart
// from these). A handler writes raw HTTP/1.1.
class TestServer {
 public:
  using Handler = std::function<void(const std::string& target, tcp::socket&)>;
  enum class Connections : bool { one_request, kept };

  explicit TestServer(Handler handler, Connections mode = Connections::one_request)
      : m_handler(std::move(handler)), m_mode(mode) {}
  ~TestServer() {
    release();
    m_server.stop();
  }

  [[nodiscard]] std::string url(std::string_view path) const { return m_server.url(path); }
  [[nodiscard]] int connections() const { return m_server.accepted(); }
  // Its own threads: the one that accepts and one per connection still served.
  [[nodiscard]] int threads() const { return m_server.threads(); }
  [[nodiscard]] std::vector<std::string> expect_headers() const {
    std::lock_guard lock(m_mutex);
    return m_expect_headers;
  }
  // Lets handlers that wait for it go on.
  void release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  void wait_for_release() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_released; });
  }

  static void write(tcp::socket& socket, std::string_view bytes) {
    boost::system::error_code ignored;
    asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ignored);
  }

 private:
  void serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    boost::system::error_code error;
    do {
      beast::http::request_parser<beast::http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      beast::http::read(socket, buffer, parser, error);
      if (error) return;
      const auto& request = parser.get();
      {
        std::lock_guard lock(m_mutex);
        for (const auto& field : request)
          if (beast::iequals(field.name_string(), "expect") ||
              beast::iequals(field.name_string(), "content-type"))
            m_expect_headers.push_back(std::string(field.name_string()) + ": " +
                                       std::string(field.value()));
      }
      m_handler(std::string(request.target()), socket);
    } while (m_mode == Connections::kept);
    socket.shutdown(tcp::socket::shutdown_both, error);
  }

  Handler m_handler;
  Connections m_mode;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_released = false;
  std::vector<std::string> m_expect_headers;
  // Last: its threads use the members above, and it joins them first.
  test::LoopbackServer m_server{[this](tcp::socket socket) { serve(std::move(socket)); }};
};

std::string head(std::size_t length, std::string_view extra = {}) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n" +
         std::string(extra) + "Connection: close\r\n\r\n";
}

// What a request reported, for the test thread to wait on.
class Recorder final : public Handler {
 public:
  std::function<Flow(std::size_t received)> flow = [](std::size_t) { return Flow::more; };
  std::function<std::expected<std::string, std::string>(std::string_view)> redirect;

  std::expected<std::string, std::string> on_redirect(long status,
                                                      std::string_view target) override {
    if (redirect) return redirect(target);
    return Handler::on_redirect(status, target);
  }
  void on_head(Head h) override {
    std::lock_guard lock(m_mutex);
    m_head = std::move(h);
    m_changed.notify_all();
  }
  Flow on_body(std::string_view piece) override {
    std::size_t received = 0;
    {
      std::lock_guard lock(m_mutex);
      m_body.append(piece);
      received = m_body.size();
      m_changed.notify_all();
    }
    return flow(received);
  }
  void on_end(std::expected<void, Failure> result) override {
    std::lock_guard lock(m_mutex);
    ++m_ends;
    m_result = std::move(result);
    m_changed.notify_all();
  }

  // Waits until pred(body size) holds; false on timeout.
  bool wait_body(const std::function<bool(std::size_t)>& pred,
                 std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return pred(m_body.size()); });
  }
  bool wait_head(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_head.has_value(); });
  }
  // The end, once it has come.
  std::optional<std::expected<void, Failure>> wait_end(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, limit, [&] { return m_ends > 0; })) return std::nullopt;
    return m_result;
  }
  [[nodiscard]] int ends() const {
    std::lock_guard lock(m_mutex);
    return m_ends;
  }
  [[nodiscard]] std::string body() const {
    std::lock_guard lock(m_mutex);
    return m_body;
  }
  [[nodiscard]] std::optional<Head> head() const {
    std::lock_guard lock(m_mutex);
    return m_head;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<Head> m_head;
  std::string m_body;
  int m_ends = 0;
  std::expected<void, Failure> m_result;
};

// Threads of this process.
int threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return out;
}

TEST(HttpEngine, ASlowConsumerHoldsTheBodyBackAndGetsAllOfItAfterResuming) {
  constexpr std::size_t size = 32 * 1024 * 1024;
  const std::string body = pattern(size);
  std::atomic<std::size_t> written{0};
  TestServer server([&](const std::string&, tcp::socket& socket) {
    const int small = 64 * 1024;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    TestServer::write(socket, head(size));
    for (std::size_t at = 0; at < size; at += 16 * 1024) {
      TestServer::write(socket, std::string_view(body).substr(at, 16 * 1024));
      written = at + 16 * 1024;
    }
  });
  Engine engine;
  auto recorder = std::make_shared<Recorder>();
  // Holds the body after every piece; the test resumes it.
  recorder->flow = [](std::size_t) { return Flow::pause; };
  auto transfer = engine.start({.url = server.url("/large")}, recorder);
  ASSERT_TRUE(transfer) << transfer.error();
  ASSERT_TRUE(recorder->wait_body([](std::size_t n) { return n > 0; }));
  std::this_thread::sleep_for(300ms);
  // Held: the server could write no more than the socket buffers take.
  const std::size_t held_at = recorder->body().size();
  EXPECT_LT(written.load(), size / 4);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder->body().size(), held_at);

  // Resumed a piece at a time, slowly at first, then freely.
  for (int i = 0; i < 20; ++i) {
    const std::size_t before = recorder->body().size();
    transfer->resume();
    ASSERT_TRUE(recorder->wait_body([&](std::size_t n) { return n > before; })) << i;
  }
  recorder->flow = [](std::size_t) { return Flow::more; };
  transfer->resume();
  const auto end = recorder->wait_end(60s);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->has_value()) << end->error().text;
  EXPECT_EQ(recorder->body().size(), size);
  EXPECT_TRUE(recorder->body() == body);
}

TEST(HttpEngine, CancelFromAnotherThreadEndsAWaitingTransferOnce) {
  struct Case {
    std::string what;
    bool head_first;
  };
  // Answers nothing, or a head and the start of the body, then nothing until the test is over.
  TestServer stalled([&](const std::string& target, tcp::socket& socket) {
    if (target == "/head") TestServer::write(socket, head(1000) + "part");
    stalled.wait_for_release();
  });
  Engine engine;
  for (const Case& c : {Case{"waiting for its head", false}, Case{"waiting in its body", true}}) {
    auto recorder = std::make_shared<Recorder>();
    auto transfer = engine.start({.url = stalled.url(c.head_first ? "/head" : "/none")}, recorder);
    ASSERT_TRUE(transfer) << transfer.error();
    if (c.head_first)
      ASSERT_TRUE(recorder->wait_body([](std::size_t n) { return n == 4; }));
    else
      std::this_thread::sleep_for(200ms);
    const auto cancelled_at = std::chrono::steady_clock::now();
    std::thread([t = *transfer] { t.cancel(); }).join();
    const auto end = recorder->wait_end(2s);
    ASSERT_TRUE(end.has_value()) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s) << c.what;
    ASSERT_FALSE(end->has_value()) << c.what;
    EXPECT_EQ(end->error().kind, Failure::Kind::cancelled) << c.what;
    transfer->cancel();  // a second cancel changes nothing
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder->ends(), 1) << c.what;
  }
}

TEST(HttpEngine, ARedirectRefusedByTheHookSendsNothingToItsTarget) {
  TestServer target(
      [](const std::string&, tcp::socket& socket) { TestServer::write(socket, head(2) + "ok"); });
  TestServer origin([&](const std::string& path, tcp::socket& socket) {
    const std::string location = path == "/far" ? target.url("/secret") : "/near-done";
    if (path == "/near-done") return TestServer::write(socket, head(4) + "near");
    TestServer::write(socket, "HTTP/1.1 302 Found\r\nLocation: " + location +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  Engine engine;
  std::vector<std::string> judged;
  auto recorder = std::make_shared<Recorder>();
  recorder->redirect = [&](std::string_view url) -> std::expected<std::string, std::string> {
    judged.emplace_back(url);
    if (url.find("/secret") != std::string_view::npos) return std::unexpected("not in scope");
    return std::string(url);
  };
  auto refused = engine.start({.url = origin.url("/far"), .max_redirects = 5}, recorder);
  ASSERT_TRUE(refused);
  const auto end = recorder->wait_end();
  ASSERT_TRUE(end.has_value());
  ASSERT_FALSE(end->has_value());
  EXPECT_EQ(end->error().kind, Failure::Kind::refused);
  EXPECT_EQ(end->error().text, "not in scope");
  EXPECT_FALSE(recorder->head().has_value());
  EXPECT_EQ(judged, std::vector<std::string>{target.url("/secret")});
  EXPECT_EQ(target.connections(), 0);

  // An allowed hop is followed, resolved against the URL it came from.
  auto followed = std::make_shared<Recorder>();
  followed->redirect = recorder->redirect;
  ASSERT_TRUE(engine.start({.url = origin.url("/near"), .max_redirects = 5}, followed));
  const auto done = followed->wait_end();
  ASSERT_TRUE(done.has_value() && done->has_value());
  EXPECT_EQ(followed->body(), "near");
  ASSERT_TRUE(followed->head().has_value());
  EXPECT_EQ(followed->head()->url, origin.url("/near-done"));
}

TEST(HttpEngine, HeadersThatWouldSplitTheRequestAreRefusedBeforeAnyConnection) {
  TestServer server(
      [](const std::string&, tcp::socket& socket) { TestServer::write(socket, head(2) + "ok"); });
  Engine engine;
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"X-Test", "one\r\nX-Injected: two"},
      {"X-Test", "one\rtwo"},
      {"X-Test", "one\ntwo"},
      {"X-Test", std::string("one\0two", 7)},
      {"X-Te\rst", "v"},
      {"X-Te:st", "v"},
      {"X Test", "v"},
      {"X-T\xc3\xa9st", "v"},
      {"", "v"},
  };
  for (const auto& [name, value] : bad) {
    auto recorder = std::make_shared<Recorder>();
    auto started = engine.start({.url = server.url("/"), .headers = {{name, value}}}, recorder);
    EXPECT_FALSE(started) << name;
    EXPECT_EQ(recorder->ends(), 0) << name;
  }
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/", "127.0.0.1:1/"}) {
    EXPECT_FALSE(engine.start({.url = url}, std::make_shared<Recorder>())) << url;
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.connections(), 0);

  // A larger body goes out at once, without "Expect:" and without a form type of libcurl's.
  auto recorder = std::make_shared<Recorder>();
  ASSERT_TRUE(engine.start(
      {.method = "POST", .url = server.url("/"), .body = std::string(2 * 1024 * 1024, 'x')},
      recorder));
  const auto end = recorder->wait_end();
  ASSERT_TRUE(end.has_value() && end->has_value());
  EXPECT_EQ(server.expect_headers(), std::vector<std::string>{});
}

TEST(HttpEngine, TwoHundredStreamsInFlightRunOnAFixedNumberOfThreads) {
  constexpr int streams = 200;
  Engine engine;
  std::vector<std::shared_ptr<Recorder>> recorders;
  int before = 0;
  {
    TestServer server([&](const std::string&, tcp::socket& socket) {
      TestServer::write(socket, head(10) + "first");
      server.wait_for_release();
      TestServer::write(socket, "-last");
    });
    before = threads() - server.threads();
    for (int i = 0; i < streams; ++i) {
      recorders.push_back(std::make_shared<Recorder>());
      ASSERT_TRUE(engine.start({.url = server.url("/" + std::to_string(i))}, recorders.back()));
    }
    for (auto& r : recorders) ASSERT_TRUE(r->wait_body([](std::size_t n) { return n == 5; }));
    EXPECT_EQ(server.connections(), streams);
    EXPECT_EQ(threads() - server.threads(), before);
    server.release();
    for (auto& r : recorders) {
      const auto end = r->wait_end();
      ASSERT_TRUE(end.has_value() && end->has_value());
      EXPECT_EQ(r->body(), "first-last");
    }
  }
  EXPECT_EQ(threads(), before);
}

// Clients that each make one request after the other, as a server's callers do, keep to as many
// connections as there are clients, however few requests are in flight when one ends, and even
// with the idle connections of an earlier load to another server in the cache.
TEST(HttpEngine, ClientsMakingOneRequestAfterTheOtherKeepTheirConnections) {
  constexpr int clients = 8;
  constexpr int requests = 40;
  auto answer = [](const std::string&, tcp::socket& socket) {
    TestServer::write(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  };
  TestServer first(answer, TestServer::Connections::kept);
  TestServer second(answer, TestServer::Connections::kept);
  Engine engine;
  for (const TestServer* server : {&first, &second}) {
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        for (int i = 0; i < requests; ++i) {
          auto recorder = std::make_shared<Recorder>();
          const auto end = engine.start({.url = server->url("/")}, recorder) ? recorder->wait_end()
                                                                             : std::nullopt;
          if (!end || !end->has_value() || recorder->body() != "ok") ++failed;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_LE(server->connections(), clients);
  }
}

TEST(HttpEngine, AConnectionResetInTheBodyIsReportedOnce) {
  TestServer server([](const std::string&, tcp::socket& socket) {
    TestServer::write(socket, head(1024 * 1024) + std::string(1000, 'x'));
    std::this_thread::sleep_for(100ms);
    // Closing with a zero linger time resets the connection.
    const linger reset{1, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  Engine engine;
  auto recorder = std::make_shared<Recorder>();
  ASSERT_TRUE(engine.start({.url = server.url("/")}, recorder));
  const auto end = recorder->wait_end();
  ASSERT_TRUE(end.has_value());
  ASSERT_FALSE(end->has_value());
  EXPECT_EQ(end->error().kind, Failure::Kind::transfer);
  EXPECT_FALSE(end->error().text.empty());
  ASSERT_TRUE(recorder->head().has_value());
  EXPECT_EQ(recorder->head()->status, 200);
  EXPECT_EQ(recorder->body(), std::string(1000, 'x'));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(recorder->ends(), 1);
}

TEST(HttpEngine, NoRedirectAllowedFailsOnTheFirstAndTheTimeLimitCoversEveryHop) {
  // /hop/N redirects to /hop/N-1 after 300 ms; /hop/0 answers.
  TestServer server([](const std::string& path, tcp::socket& socket) {
    const int n = std::stoi(path.substr(5));
    if (n == 0) return TestServer::write(socket, head(4) + "done");
    std::this_thread::sleep_for(300ms);
    TestServer::write(socket, "HTTP/1.1 302 Found\r\nLocation: /hop/" + std::to_string(n - 1) +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  Engine engine;
  auto run = [&](Request request) {
    auto recorder = std::make_shared<Recorder>();
    EXPECT_TRUE(engine.start(std::move(request), recorder));
    auto end = recorder->wait_end();
    EXPECT_TRUE(end.has_value());
    return std::pair{recorder, end.value_or(std::expected<void, Failure>{})};
  };

  auto [refused, failed] =
      run({.url = server.url("/hop/1"), .max_redirects = 0, .too_many = TooManyRedirects::fail});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "Maximum (0) redirects followed");
  EXPECT_FALSE(refused->head().has_value());
  auto [answered, ok] = run({.url = server.url("/hop/1")});
  ASSERT_TRUE(ok.has_value());
  ASSERT_TRUE(answered->head().has_value());
  EXPECT_EQ(answered->head()->status, 302);

  // Three hops of 300 ms each under a limit of 700 ms: each hop alone fits, all of them do not.
  auto [slow, timed_out] = run({.url = server.url("/hop/3"), .max_redirects = 5, .timeout = 700ms});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_NE(timed_out.error().text.find("timed out"), std::string::npos) << timed_out.error().text;
  EXPECT_FALSE(slow->head().has_value());
  auto [spent, at_once] = run({.url = server.url("/hop/0"), .timeout = 0ms});
  ASSERT_FALSE(at_once.has_value());
  EXPECT_NE(at_once.error().text.find("timed out"), std::string::npos);
}

}  // namespace
}  // namespace velqo::core::http
