// A gateway on loopback for one test, under its own HOME, with a headless shell; and two real
// clients: curl, and a raw socket for requests that curl would not send as they stand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "gateway/server/app_handle.hpp"
#include "gateway/server/server.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/scoped_env.hpp"

namespace velqo::test {

// An origin that the test servers allow.
inline constexpr const char* page_origin = "http://127.0.0.1:3000";

struct HttpReply {
  int status = 0;
  // Header names in lower case, in the order received; a name given twice appears twice.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  [[nodiscard]] std::optional<std::string> header(const std::string& lower_name) const {
    for (const auto& [name, value] : headers)
      if (name == lower_name) return value;
    return std::nullopt;
  }
  [[nodiscard]] std::size_t count(const std::string& lower_name) const {
    std::size_t n = 0;
    for (const auto& h : headers) n += h.first == lower_name;
    return n;
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
  }
};

inline std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Parses the last response head of a header dump (an interim 100 Continue may precede it).
inline HttpReply parse_head(const std::string& dump) {
  HttpReply reply;
  std::size_t pos = 0;
  while (pos < dump.size()) {
    std::size_t eol = dump.find("\r\n", pos);
    if (eol == std::string::npos) eol = dump.size();
    const std::string line = dump.substr(pos, eol - pos);
    pos = eol + 2;
    if (line.empty()) continue;
    if (line.starts_with("HTTP/")) {
      reply.headers.clear();
      reply.status = std::stoi(line.substr(line.find(' ') + 1, 3));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(lower(line.substr(0, colon)), value);
  }
  return reply;
}

class GatewayTest : public testing::Test {
 protected:
  GatewayTest() {
    m_env.set("HOME", m_home.path().string());
    m_env.set("XDG_DATA_HOME", (m_home.path() / "data").string());
    m_env.set("XDG_STATE_HOME", (m_home.path() / "state").string());
    m_env.set("XDG_CACHE_HOME", (m_home.path() / "cache").string());
    m_env.set("XDG_CONFIG_HOME", (m_home.path() / "config").string());
  }
  ~GatewayTest() override { stop(); }

  void start(gateway::server::GatewaySettings settings = {},
             gateway::server::ServerOptions options = {.workers = 2}) {
    if (settings.allowed_origins.empty()) settings.allowed_origins = {page_origin};
    auto listener = gateway::server::listen_on_loopback();
    ASSERT_TRUE(listener) << listener.error().message;
    m_port = listener->port();
    auto app = std::make_shared<const gateway::server::AppHandle>(m_shell, std::move(settings));
    m_server =
        std::make_unique<gateway::server::Server>(std::move(*listener), std::move(app), options);
    m_thread = std::thread([this] { m_server->run(); });
  }

  void stop() {
    if (!m_server) return;
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
  }

  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
  }

  // Runs curl on a URL of the gateway; `args` come before the URL.
  HttpReply curl(const std::string& path, std::vector<std::string> args = {}) {
    const std::filesystem::path body_file = m_home.path() / "curl-body";
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "20",
                                     "-D",   "-",   "-o",         body_file.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(url(path));
    auto output = run(argv);
    HttpReply reply = parse_head(output);
    std::ifstream in(body_file, std::ios::binary);
    reply.body.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(body_file);
    return reply;
  }

  // Runs a program to its end; fails the test when it does not succeed.
  static std::string run(const std::vector<std::string>& argv) {
    core::process::Options options;
    options.stdin_mode = core::process::Stdio::null;
    options.stdout_mode = core::process::Stdio::pipe;
    options.stderr_mode = core::process::Stdio::pipe;
    auto child = core::process::spawn(argv, options);
    if (!child) throw std::runtime_error("cannot start " + argv[0] + ": " + child.error().text());
    auto out = child->wait_with_output();
    if (!out) throw std::runtime_error(out.error().message);
    EXPECT_TRUE(out->status.success()) << argv[0] << " failed: " << out->err;
    return out->out;
  }

  // Sends raw bytes on a new connection and reads until the server closes it (or 10 s pass).
  std::string raw(const std::string& request, std::uint16_t port = 0) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port ? port : m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      throw std::runtime_error("connect");
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
  }

  // A raw exchange split into head and body (the body as sent, chunked or not).
  HttpReply raw_reply(const std::string& request) const {
    const std::string answer = raw(request);
    const std::size_t end = answer.find("\r\n\r\n");
    HttpReply reply = parse_head(answer.substr(0, end == std::string::npos ? answer.size() : end));
    if (end != std::string::npos) reply.body = answer.substr(end + 4);
    return reply;
  }

  [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }

  std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  TempDir m_home;
  ScopedEnv m_env;
  platform::HeadlessShell m_shell;
  std::uint16_t m_port = 0;
  std::unique_ptr<gateway::server::Server> m_server;
  std::thread m_thread;
};

}  // namespace velqo::test
