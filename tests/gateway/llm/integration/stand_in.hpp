// The provider stand-in (tests/peers/provider.js) started for one test program, on loopback.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/http/exchange.hpp"
#include "core/json.hpp"
#include "core/process.hpp"

namespace velqo::gateway::llm::test {

inline const std::string peers_dir = VELQO_PEERS_DIR;

class StandIn {
 public:
  StandIn() {
    core::process::Options options;
    options.stdout_mode = core::process::Stdio::pipe;
    options.stdin_mode = core::process::Stdio::null;
    options.group = core::process::Group::own;
    auto child = core::process::spawn({"node", peers_dir + "/provider.js", "--port", "0"}, options);
    if (!child) throw std::runtime_error("cannot start node: " + child.error().text());
    m_child = std::move(*child);
    m_port = read_port(m_child.stdout_pipe().get());
  }
  ~StandIn() {
    (void)m_child.kill(SIGTERM);
    (void)m_child.wait();
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  [[nodiscard]] unsigned port() const { return m_port; }
  // The base URL of a scenario; the empty name gives the normal answers.
  [[nodiscard]] std::string base(std::string_view scenario = {}) const {
    return origin() + (scenario.empty() ? "" : "/s/" + std::string(scenario)) + "/v1";
  }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  // GET of one of the stand-in's own records (/_stats, /_requests), read as JSON.
  [[nodiscard]] core::json::Value record(std::string_view path) const {
    auto exchange = core::http::Exchange::start(core::http::shared_engine(),
                                                {.url = origin() + std::string(path)});
    if (!exchange) throw std::runtime_error(exchange.error());
    std::string body;
    for (;;) {
      auto read = (*exchange)->read(body, core::http::Exchange::default_read_ahead);
      if (!read) throw std::runtime_error("stand-in record: " + read.error().text);
      if (!*read) break;
    }
    auto value = core::json::parse(body);
    if (!value) throw std::runtime_error("stand-in record is not JSON: " + body);
    return std::move(*value);
  }
  [[nodiscard]] std::uint64_t stat(std::string_view name) const {
    const core::json::Value stats = record("/_stats");
    return stats.find(name)->as_unsigned();
  }

 private:
  static unsigned read_port(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("the stand-in did not report its port");
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("the stand-in ended before reporting its port");
      text.append(buf, static_cast<std::size_t>(n));
    }
    return static_cast<unsigned>(std::stoul(text));
  }

  core::process::Child m_child;
  unsigned m_port = 0;
};

}  // namespace velqo::gateway::llm::test
