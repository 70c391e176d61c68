// Whole-process benchmark of the gateway's model routes against the provider stand-in
// (tests/peers/provider.js), in one run: the same work asked of the stand-in directly and through
// the gateway (this process, all its workers).
//
//   1. A streamed reply of 2,000 chunks (stand-in scenario count-2000): POST /api/chat/send/
//      against POST .../chat/completions with "stream": true. Time to the first byte of the body
//      (the first record) and to its end, the longest pause between two reads, medians of the
//      runs.
//   2. Short copilot calls, one answer each: POST /api/ai/copilot/ against POST
//      .../chat/completions, from several clients over keep-alive connections; requests per
//      second. The gateway opens a new provider connection for every call, so the direct run is
//      also made with a new connection per request, to show what that costs by itself.
//
//   3. 100 streamed replies at once through the gateway: the process's threads and memory.
//
// Each is run over http and over https. For https the benchmark makes a throwaway certificate
// authority and a certificate for 127.0.0.1 signed by it, and adds the authority to a copy of the
// system's CA bundle, which both the direct client and the gateway load (so the CA store is as
// large as in real use).
//
// Prints the ratios against the targets: under 1 ms added to the first byte, at least 0.9 of the
// direct throughput, no pause of 40 ms (a delayed acknowledgement meeting Nagle's algorithm).
//
//   gateway_stream_bench [stream runs (30)] [copilot seconds (5)] [copilot clients (8)]
//                        [chunks of the streamed reply (2000)] [concurrent streams (100)]
//
// Needs node and openssl on PATH.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/http/engine.hpp"
#include "core/json_write.hpp"
#include "core/process.hpp"
#include "gateway/routes/api_handlers.hpp"
#include "gateway/server/server.hpp"
#include "platform/headless/headless_shell.hpp"

using namespace velqo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double stall = 40.0;  // ms

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "gateway_stream_bench: %s\n", why.c_str());
  std::exit(1);
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// ---- a small HTTP/1.1 client on a blocking socket ----------------------------------------------

struct Exchange {
  int status = 0;
  std::string body;  // decoded (chunk framing removed)
  Clock::time_point sent;
  Clock::time_point first_body;  // the first body byte
  Clock::time_point end;
  double longest_pause = 0;  // ms between two reads of the body
  bool closes = false;       // the server closes the connection after this reply
};

class Connection {
 public:
  // Over TLS when `tls` is given, the peer checked against its CA store as 127.0.0.1.
  Connection(std::uint16_t port, SSL_CTX* tls) : m_port(port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) fail("socket");
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      fail(fmt::format("connect to port {}: {}", port, std::strerror(errno)));
    if (tls == nullptr) return;
    m_ssl = SSL_new(tls);
    SSL_set_fd(m_ssl, m_fd);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), "127.0.0.1");
    if (SSL_connect(m_ssl) != 1 || SSL_get_verify_result(m_ssl) != X509_V_OK)
      fail("the TLS handshake with the stand-in failed");
  }
  ~Connection() {
    if (m_ssl != nullptr) SSL_free(m_ssl);
    ::close(m_fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Exchange post(std::string_view path, std::string_view body) {
    const std::string request = fmt::format(
        "POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
        "Content-Length: {}\r\n\r\n{}",
        path, m_port, body.size(), body);
    Exchange x;
    x.sent = Clock::now();
    std::size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n =
          m_ssl != nullptr
              ? SSL_write(m_ssl, request.data() + sent, static_cast<int>(request.size() - sent))
              : ::send(m_fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) fail("send failed");
      sent += static_cast<std::size_t>(n);
    }
    read_reply(x);
    return x;
  }

 private:
  // Reads more into the buffer; returns the time the bytes came.
  Clock::time_point fill() {
    if (m_pos > 0) {
      m_in.erase(0, m_pos);
      m_pos = 0;
    }
    char buffer[65536];
    const ssize_t n = m_ssl != nullptr ? SSL_read(m_ssl, buffer, sizeof buffer)
                                       : ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) fail("the connection ended before the reply did");
    m_in.append(buffer, static_cast<std::size_t>(n));
    return Clock::now();
  }
  // What has been read and not yet taken.
  [[nodiscard]] std::string_view input() const { return std::string_view(m_in).substr(m_pos); }
  void take(std::size_t n) { m_pos += n; }

  void body_bytes(Exchange& x, std::string_view bytes, Clock::time_point at) {
    if (bytes.empty()) return;
    if (x.body.empty()) {
      x.first_body = at;
      m_last_read = at;
    }
    x.longest_pause = std::max(x.longest_pause, ms(at - m_last_read));
    m_last_read = at;
    x.body.append(bytes);
  }

  // Waits until the input holds `needle`; its place.
  std::size_t find(std::string_view needle, Clock::time_point& at) {
    std::size_t found;
    while ((found = input().find(needle)) == std::string_view::npos) at = fill();
    return found;
  }
  void need(std::size_t n, Clock::time_point& at) {
    while (input().size() < n) at = fill();
  }

  void read_reply(Exchange& x) {
    Clock::time_point at = Clock::now();
    const std::size_t head_end = find("\r\n\r\n", at);
    std::string lower(input().substr(0, head_end + 2));
    take(head_end + 4);
    x.status = std::atoi(lower.c_str() + lower.find(' ') + 1);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    x.closes = lower.find("\r\nconnection: close") != std::string::npos;
    if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
      for (;;) {
        const std::size_t eol = find("\r\n", at);
        const std::size_t size = std::stoul(std::string(input().substr(0, eol)), nullptr, 16);
        take(eol + 2);
        if (size == 0) {
          need(2, at);
          take(2);
          break;
        }
        std::size_t taken = 0;
        while (taken < size) {
          if (input().empty()) at = fill();
          const std::size_t n = std::min(size - taken, input().size());
          body_bytes(x, input().substr(0, n), at);
          take(n);
          taken += n;
        }
        need(2, at);
        take(2);
      }
    } else {
      const std::size_t at_length = lower.find("\r\ncontent-length:");
      if (at_length == std::string::npos) fail("a reply without a length");
      std::size_t length = std::stoul(lower.substr(at_length + 17));
      while (length > 0) {
        if (input().empty()) at = fill();
        const std::size_t n = std::min(length, input().size());
        body_bytes(x, input().substr(0, n), at);
        take(n);
        length -= n;
      }
    }
    x.end = Clock::now();
  }

  std::uint16_t m_port;
  int m_fd = -1;
  SSL* m_ssl = nullptr;
  std::string m_in;
  std::size_t m_pos = 0;
  Clock::time_point m_last_read;
};

// ---- the stand-in ------------------------------------------------------------------------------

struct TlsFiles {
  std::string cert;
  std::string key;
};

class StandIn {
 public:
  explicit StandIn(const std::optional<TlsFiles>& tls) : m_scheme(tls ? "https" : "http") {
    core::process::Options options;
    options.stdout_mode = core::process::Stdio::pipe;
    options.stdin_mode = core::process::Stdio::null;
    options.group = core::process::Group::own;
    std::vector<std::string> argv = {"node", std::string(VELQO_PEERS_DIR) + "/provider.js",
                                     "--port", "0"};
    if (tls) argv.insert(argv.end(), {"--tls", tls->cert, tls->key});
    auto child = core::process::spawn(argv, options);
    if (!child) fail("cannot start node: " + child.error().text());
    m_child = std::move(*child);
    std::string text;
    const int fd = m_child.stdout_pipe().get();
    while (text.find('\n') == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20'000) <= 0) fail("the stand-in did not report its port");
      char buffer[64];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) fail("the stand-in ended before reporting its port");
      text.append(buffer, static_cast<std::size_t>(n));
    }
    m_port = static_cast<std::uint16_t>(std::stoul(text));
  }
  ~StandIn() {
    (void)m_child.kill(SIGTERM);
    (void)m_child.wait();
  }
  [[nodiscard]] std::uint16_t port() const { return m_port; }
  [[nodiscard]] std::string base(std::string_view scenario) const {
    return fmt::format("{}://127.0.0.1:{}{}/v1", m_scheme, m_port,
                       scenario.empty() ? std::string() : "/s/" + std::string(scenario));
  }

 private:
  std::string m_scheme;
  core::process::Child m_child;
  std::uint16_t m_port = 0;
};

// ---- the throwaway certificate authority
// ---------------------------------------------------------

void run(const std::vector<std::string>& argv) {
  core::process::Options options;
  options.stdin_mode = core::process::Stdio::null;
  options.stdout_mode = core::process::Stdio::null;
  options.stderr_mode = core::process::Stdio::null;
  auto child = core::process::spawn(argv, options);
  if (!child) fail("cannot start " + argv[0] + ": " + child.error().text());
  auto status = child->wait();
  if (!status || !status->success()) fail(argv[0] + " " + argv[1] + " failed");
}

// A CA, a certificate for 127.0.0.1 that it signed, and a copy of the system's bundle with the
// CA added, in `folder`.
struct Authority {
  TlsFiles server;
  std::string bundle;
};

Authority make_authority(const std::filesystem::path& folder) {
  const auto at = [&](const char* name) { return (folder / name).string(); };
  const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes"};
  std::vector<std::string> ca = {"openssl",
                                 "req",
                                 "-x509",
                                 "-days",
                                 "2",
                                 "-subj",
                                 "/CN=Velqo benchmark CA",
                                 "-keyout",
                                 at("ca.key"),
                                 "-out",
                                 at("ca.pem"),
                                 "-addext",
                                 "basicConstraints=critical,CA:TRUE",
                                 "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"};
  ca.insert(ca.begin() + 3, key.begin(), key.end());
  run(ca);
  std::vector<std::string> request = {"openssl",       "req",           "-subj",
                                      "/CN=127.0.0.1", "-keyout",       at("server.key"),
                                      "-out",          at("server.csr")};
  request.insert(request.begin() + 2, key.begin(), key.end());
  run(request);
  std::ofstream(at("server.ext")) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                     "extendedKeyUsage=serverAuth\n";
  run({"openssl", "x509", "-req", "-days", "2", "-in", at("server.csr"), "-CA", at("ca.pem"),
       "-CAkey", at("ca.key"), "-CAcreateserial", "-extfile", at("server.ext"), "-out",
       at("server.pem")});
  std::ifstream system_bundle("/etc/ssl/certs/ca-certificates.crt");
  if (!system_bundle) fail("no system CA bundle at /etc/ssl/certs/ca-certificates.crt");
  std::ofstream bundle(at("bundle.pem"));
  bundle << system_bundle.rdbuf() << std::ifstream(at("ca.pem")).rdbuf();
  return {{at("server.pem"), at("server.key")}, at("bundle.pem")};
}

// ---- the process -------------------------------------------------------------------------------

// A number from /proc/self/status ("Threads", "VmRSS" in kB, "VmHWM").
long status_value(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return std::stol(line.substr(name.size() + 1));
  return -1;
}

// ---- the runs ----------------------------------------------------------------------------------

struct StreamRun {
  double first_byte = 0;  // ms
  double total = 0;       // ms
  double longest_pause = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

// Over a kept-alive connection, as a page's fetch() goes.
StreamRun stream_once(std::unique_ptr<Connection>& connection, std::uint16_t port, SSL_CTX* tls,
                      std::string_view path, const std::string& body, std::string_view record,
                      std::size_t records) {
  if (!connection) connection = std::make_unique<Connection>(port, tls);
  const Exchange x = connection->post(path, body);
  if (x.closes) connection.reset();
  if (x.status != 200) fail(fmt::format("stream answered {}: {}", x.status, x.body));
  if (count(x.body, record) != records)
    fail(fmt::format("the stream held {} records, not {}", count(x.body, record), records));
  return {ms(x.first_body - x.sent), ms(x.end - x.sent), x.longest_pause};
}

struct Load {
  double seconds = 0;
  std::uint64_t requests = 0;
  [[nodiscard]] double rps() const { return seconds > 0 ? requests / seconds : 0; }
};

enum class Reuse : bool { new_connection, keep_alive };

Load load(std::uint16_t port, SSL_CTX* tls, std::string_view path, const std::string& body,
          int clients, double seconds, Reuse reuse, std::string_view expect) {
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> bad{false};
  const auto start = Clock::now();
  const auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      std::unique_ptr<Connection> connection;
      while (Clock::now() < deadline) {
        if (!connection) connection = std::make_unique<Connection>(port, tls);
        const Exchange x = connection->post(path, body);
        if (x.status != 200 || x.body.find(expect) == std::string::npos) {
          bad = true;
          std::fprintf(stderr, "unexpected reply %d: %s\n", x.status, x.body.c_str());
          return;
        }
        ++done;
        if (reuse == Reuse::new_connection || x.closes) connection.reset();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  if (bad) fail("a call failed");
  return {std::chrono::duration<double>(Clock::now() - start).count(), done.load()};
}

std::string verdict(bool ok) {
  return ok ? "ok" : "BELOW TARGET";
}

struct Settings {
  int runs;
  double copilot_seconds;
  int clients;
  int stream_chunks;
  int concurrent;
};

std::string chat_body(const std::string& base) {
  return R"({"messages":[{"role":"user","content":"Count"}],"model_config":{"provider":"bench",)"
         R"("api_key":"sk-bench","base_url":)" +
         core::json::quote(base) +
         R"(,"model":"gpt-test","supports_function_calling":false,"temperature":0.7,"top_p":1,)"
         R"("frequency_penalty":0,"presence_penalty":0,"max_tokens":0}})";
}

// The streamed reply and the copilot calls, the same work direct and through the gateway.
void compare(const Settings& set, const StandIn& stand_in, SSL_CTX* tls,
             std::uint16_t gateway_port) {
  const int stream_chunks = set.stream_chunks;
  const int runs = set.runs;
  const int clients = set.clients;
  const double copilot_seconds = set.copilot_seconds;
  const char* over = tls != nullptr ? "https" : "http";
  std::printf("\n==== provider over %s ====\n", over);

  // ---- streamed reply ----
  const std::string stream_base = stand_in.base(fmt::format("count-{}", stream_chunks));
  const std::string direct_stream =
      R"({"model":"gpt-test","messages":[{"role":"user","content":"Count"}],"stream":true,)"
      R"("stream_options":{"include_usage":true}})";
  const std::string chat = chat_body(stream_base);
  const std::string direct_path = fmt::format("/s/count-{}/v1/chat/completions", stream_chunks);
  // The direct reply also holds the usage chunk and [DONE].
  std::unique_ptr<Connection> to_stand_in;
  std::unique_ptr<Connection> to_gateway;
  auto direct_once = [&](Reuse reuse) {
    if (reuse == Reuse::new_connection) to_stand_in.reset();
    return stream_once(to_stand_in, stand_in.port(), tls, direct_path, direct_stream,
                       "data: ", stream_chunks + 2);
  };
  auto gateway_once = [&] {
    return stream_once(to_gateway, gateway_port, nullptr, "/api/chat/send/", chat,
                       "data: {\"c\":\"tok \"}", stream_chunks);
  };
  struct Series {
    std::vector<double> first;
    std::vector<double> total;
    double pause = 0;
    void add(const StreamRun& r) {
      first.push_back(r.first_byte);
      total.push_back(r.total);
      pause = std::max(pause, r.longest_pause);
    }
    void print(const char* what) const {
      std::printf("  %-36s first byte %7.3f ms   total %7.3f ms   longest pause %6.3f ms\n", what,
                  median(first), median(total), pause);
    }
  };
  for (int i = 0; i < 5; ++i) {
    (void)direct_once(Reuse::keep_alive);
    (void)gateway_once();
  }
  Series direct_stream_runs, fresh_stream_runs, gateway_stream_runs;
  for (int i = 0; i < runs; ++i) {
    direct_stream_runs.add(direct_once(Reuse::keep_alive));
    gateway_stream_runs.add(gateway_once());
    fresh_stream_runs.add(direct_once(Reuse::new_connection));
  }
  to_stand_in.reset();
  const double added_first = median(gateway_stream_runs.first) - median(direct_stream_runs.first);
  const double stream_ratio = median(direct_stream_runs.total) / median(gateway_stream_runs.total);
  std::printf("\nstreamed reply of %d chunks over %s, median of %d runs each:\n", stream_chunks,
              over, runs);
  direct_stream_runs.print("direct, keep-alive");
  fresh_stream_runs.print("direct, a new connection");
  gateway_stream_runs.print("gateway (its provider connections kept)");
  std::printf(
      "  the gateway adds %.3f ms to the first byte (target < 1 ms): %s; %.3f ms over "
      "direct with a new connection\n",
      added_first, verdict(added_first < 1.0).c_str(),
      median(gateway_stream_runs.first) - median(fresh_stream_runs.first));
  std::printf("  streamed throughput: %.2f of direct (target >= 0.9): %s\n", stream_ratio,
              verdict(stream_ratio >= 0.9).c_str());
  const double longest =
      std::max({direct_stream_runs.pause, fresh_stream_runs.pause, gateway_stream_runs.pause});
  std::printf("  pauses of %.0f ms or more: %s\n", stall, longest >= stall ? "SEEN" : "none");

  // ---- copilot calls ----
  const std::string direct_call =
      R"({"model":"gpt-test","messages":[{"role":"user","content":"hi"}],"stream":false})";
  const std::string copilot_body = R"({"api_key":"sk-bench","base_url":)" +
                                   core::json::quote(stand_in.base("")) +
                                   R"(,"model":"gpt-test","provider":"bench","prompt":"hi"})";
  (void)load(stand_in.port(), tls, "/v1/chat/completions", direct_call, clients, 1,
             Reuse::keep_alive, "chat.completion");
  (void)load(gateway_port, nullptr, "/api/ai/copilot/", copilot_body, clients, 1, Reuse::keep_alive,
             "\"code\":1");
  const Load direct = load(stand_in.port(), tls, "/v1/chat/completions", direct_call, clients,
                           copilot_seconds, Reuse::keep_alive, "chat.completion");
  const Load direct_fresh = load(stand_in.port(), tls, "/v1/chat/completions", direct_call, clients,
                                 copilot_seconds, Reuse::new_connection, "chat.completion");
  const Load through = load(gateway_port, nullptr, "/api/ai/copilot/", copilot_body, clients,
                            copilot_seconds, Reuse::keep_alive, "\"code\":1");
  const double call_ratio = through.rps() / direct.rps();
  std::printf("\ncopilot calls over %s, %d clients, %.0f s each:\n", over, clients,
              copilot_seconds);
  std::printf("  %-44s %9.0f req/s\n", "direct, keep-alive", direct.rps());
  std::printf("  %-44s %9.0f req/s\n", "direct, a new connection per call", direct_fresh.rps());
  std::printf("  %-44s %9.0f req/s\n", "gateway (its provider connections kept)", through.rps());
  std::printf(
      "  gateway throughput: %.2f of direct keep-alive (target >= 0.9): %s; %.2f of "
      "direct with a new connection per call\n",
      call_ratio, verdict(call_ratio >= 0.9).c_str(), through.rps() / direct_fresh.rps());
}

// Many streamed replies through the gateway at once: the threads and the memory of the process
// while they are in flight.
void concurrent_streams(const Settings& set, const StandIn& stand_in, bool over_tls,
                        std::uint16_t gateway_port) {
  const int streams = set.concurrent;
  const int chunks = set.stream_chunks * 5;
  const std::string chat = chat_body(stand_in.base(fmt::format("count-{}", chunks)));
  const long threads_before = status_value("Threads");
  const long rss_before = status_value("VmRSS");
  std::atomic<int> in_flight{0};
  std::atomic<int> peak_in_flight{0};
  std::atomic<bool> over{false};
  long peak_threads = 0;
  long peak_rss = 0;
  std::thread sampler([&] {
    while (!over) {
      const int now = in_flight.load();
      if (now >= peak_in_flight) {
        peak_in_flight = now;
        peak_threads = std::max(peak_threads, status_value("Threads"));
      }
      peak_rss = std::max(peak_rss, status_value("VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < streams; ++i) {
    clients.emplace_back([&] {
      std::unique_ptr<Connection> connection;
      ++in_flight;
      (void)stream_once(connection, gateway_port, nullptr, "/api/chat/send/", chat,
                        "data: {\"c\":\"tok \"}", chunks);
      --in_flight;
    });
  }
  for (std::thread& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  over = true;
  sampler.join();
  // The benchmark's own: the main thread, the sampler and one per client.
  const long ours = 2 + streams;
  std::printf(
      "\n%d streamed replies of %d chunks at once through the gateway, provider over %s: "
      "%.2f s\n",
      streams, chunks, over_tls ? "https" : "http", seconds);
  std::printf("  most in flight at once: %d\n", peak_in_flight.load());
  std::printf(
      "  threads: %ld before, %ld with them in flight, of which %ld are the benchmark's "
      "clients: the gateway and its HTTP engine ran on %ld before and %ld during\n",
      threads_before, peak_threads, static_cast<long>(streams), threads_before - 1,
      peak_threads - ours);
  std::printf("  memory (resident): %.1f MiB before, %.1f MiB at most during (+%.1f MiB)\n",
              rss_before / 1024.0, peak_rss / 1024.0, (peak_rss - rss_before) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const Settings set{
      .runs = argc > 1 ? std::atoi(argv[1]) : 30,
      .copilot_seconds = argc > 2 ? std::atof(argv[2]) : 5,
      .clients = argc > 3 ? std::atoi(argv[3]) : 8,
      .stream_chunks = argc > 4 ? std::atoi(argv[4]) : 2000,
      .concurrent = argc > 5 ? std::atoi(argv[5]) : 100,
  };
  ::signal(SIGPIPE, SIG_IGN);

  char folder_template[] = "/tmp/velqo-bench-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) fail("cannot make a temporary folder");
  const std::filesystem::path folder = folder_template;
  const Authority authority = make_authority(folder);
  // Both sides trust the same store: the system's authorities and the throwaway one.
  core::http::configure_shared_engine({.ca_bundle = authority.bundle});
  SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
  if (tls == nullptr || SSL_CTX_load_verify_locations(tls, authority.bundle.c_str(), nullptr) != 1)
    fail("cannot load the CA bundle");
  SSL_CTX_set_verify(tls, SSL_VERIFY_PEER, nullptr);

  StandIn plain(std::nullopt);
  StandIn secure(authority.server);
  static platform::HeadlessShell shell;
  gateway::server::GatewaySettings settings;
  settings.handlers = gateway::api_handlers();
  auto listener = gateway::server::listen_on_loopback();
  if (!listener) fail("cannot listen: " + listener.error().message);
  const std::uint16_t gateway_port = listener->port();
  gateway::server::Server server(
      std::move(*listener),
      std::make_shared<const gateway::server::AppHandle>(shell, std::move(settings)));
  std::thread serving([&] { server.run(); });
  std::printf(
      "gateway on 127.0.0.1:%u (%u workers), stand-in on 127.0.0.1:%u (http) and "
      "127.0.0.1:%u (https)\n",
      gateway_port, std::max(2u, std::thread::hardware_concurrency()), plain.port(), secure.port());
  std::fflush(stdout);

  compare(set, plain, nullptr, gateway_port);
  compare(set, secure, tls, gateway_port);
  concurrent_streams(set, plain, false, gateway_port);
  concurrent_streams(set, secure, true, gateway_port);

  server.stop();
  serving.join();
  SSL_CTX_free(tls);
  std::filesystem::remove_all(folder);
  return 0;
}
