// The gateway with its model routes installed, the provider stand-in behind it, and the page's
// side: curl for the replies in one piece, the node page script (fetch() and a standard
// server-sent-event parser) for the streams.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../llm/integration/stand_in.hpp"
#include "../server/gateway_fixture.hpp"
#include "core/json.hpp"
#include "core/json_write.hpp"
#include "gateway/routes/api_handlers.hpp"
#include "support/log_capture.hpp"

namespace velqo::test {

namespace json = core::json;
using StandIn = gateway::llm::test::StandIn;

// The log lines of the model routes and of the provider client, every level.
struct RouteLogs : LogCapture {
  RouteLogs()
      : LogCapture({"app::server::chat", "app::server::ai", "app::server::model",
                    "app::llm::openai_api"}) {}
};

// The key of every request; the stand-in's "unauthorized" scenario quotes it back.
inline const std::string api_key = "sk-route-5d1e0c7a94";

inline json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  if (!v) throw std::runtime_error("not JSON (" + v.error().describe() + "): " + std::string(text));
  return std::move(*v);
}

// The text of a member that must be there.
inline const std::string& text_of(const json::Value& v, std::string_view key) {
  const json::Value* member = v.find(key);
  if (member == nullptr || !member->is_string())
    throw std::runtime_error("no text member " + std::string(key) + " in " + json::to_string(v));
  return member->as_string();
}

// What the page script read from a stream.
struct PageRead {
  int status = 0;
  json::Value headers;  // names in lower case
  std::string raw;      // the body as received
  json::Value records;  // sse: {"data":..}, lines: {"type":..,"value":..}
  bool aborted = false;

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
    const json::Value* v = headers.find(name);
    if (v == nullptr) return std::nullopt;
    return v->as_string();
  }
  // sse: each event's data.
  [[nodiscard]] std::vector<std::string> data() const {
    std::vector<std::string> out;
    for (const json::Value& r : records.as_array()) {
      if (r.find("data") == nullptr)
        throw std::runtime_error("not a data event: " + json::to_string(r));
      out.push_back(text_of(r, "data"));
    }
    return out;
  }
};

enum class StreamMode : std::uint8_t { sse, lines };

struct PageOptions {
  std::optional<std::string> origin = page_origin;
  std::optional<int> abort_after{};  // records read before the page goes away
};

class RoutesFixture : public GatewayTest {
 protected:
  static void SetUpTestSuite() { s_stand_in = new StandIn(); }
  static void TearDownTestSuite() {
    delete s_stand_in;
    s_stand_in = nullptr;
  }
  static const StandIn& stand_in() { return *s_stand_in; }

  void SetUp() override {
    gateway::server::GatewaySettings settings;
    settings.handlers = gateway::api_handlers();
    start(std::move(settings));
  }

  // POSTs a JSON body with curl, from the page's origin unless `origin` is nothing.
  HttpReply post(const std::string& path, const std::string& body,
                 std::optional<std::string> origin = page_origin) {
    const std::filesystem::path file = body_file(body);
    std::vector<std::string> args = {
        "-X", "POST", "--data-binary", "@" + file.string(), "-H", "Content-Type: application/json"};
    if (origin) args.insert(args.end(), {"-H", "Origin: " + *origin});
    return curl(path, args);
  }

  // Reads a streamed reply as the page does.
  PageRead read_stream(const std::string& path, StreamMode mode, const std::string& body,
                       PageOptions options = {}) {
    const std::filesystem::path file = body_file(body);
    std::vector<std::string> argv = {
        "node", gateway::llm::test::peers_dir + "/read_gateway_stream.mjs", url(path),
        mode == StreamMode::sse ? "sse" : "lines", file.string()};
    if (options.origin) argv.insert(argv.end(), {"--origin", *options.origin});
    if (options.abort_after)
      argv.insert(argv.end(), {"--abort-after", std::to_string(*options.abort_after)});
    const json::Value out = parse(run(argv));
    PageRead read;
    read.status = static_cast<int>(out.find("status")->as_unsigned());
    read.headers = *out.find("headers");
    read.raw = text_of(out, "raw");
    read.records = *out.find("records");
    read.aborted = out.find("aborted")->as_bool();
    return read;
  }

  // Waits until the stand-in has seen `n` replies abandoned by their client.
  static bool abandoned_replies_reach(std::uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (stand_in().stat("aborted") >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // A base URL that no provider listens on.
  static std::string unreachable() { return "http://127.0.0.1:1/v1"; }

 private:
  std::filesystem::path body_file(const std::string& body) {
    const std::filesystem::path file =
        m_home.path() / ("request-" + std::to_string(m_bodies++) + ".json");
    std::ofstream(file, std::ios::binary) << body;
    return file;
  }

  int m_bodies = 0;
  static inline StandIn* s_stand_in = nullptr;
};

}  // namespace velqo::test
