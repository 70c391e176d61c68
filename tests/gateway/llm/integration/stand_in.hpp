// The provider stand-in (tests/peers/provider.js) started for one test program, on loopback.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/http/exchange.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/peer.hpp"

namespace velqo::gateway::llm::test {

inline const std::string peers_dir = VELQO_PEERS_DIR;

class StandIn {
 public:
  StandIn() : m_peer({"node", peers_dir + "/provider.js", "--port", "0"}) {}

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
  velqo::test::Peer m_peer;
  unsigned m_port = m_peer.number();
};

}  // namespace velqo::gateway::llm::test
