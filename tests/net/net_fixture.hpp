// The network commands through the dispatcher, as a page calls them, against the local HTTP
// server of server.js (started once for the test program), with the events they emit.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_fixture.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/peer.hpp"

namespace velqo::test {

inline const Peer& net_server() {
  static const Peer server({"node", std::string(VELQO_NET_TESTS_DIR) + "/server.js"});
  return server;
}

inline std::string server_url(std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(net_server().number("listening ")) +
         std::string(path);
}

// A URL of a loopback port that nothing listens on.
inline std::string closed_url() {
  return "http://127.0.0.1:1/closed";
}

inline core::json::Value parsed(std::string_view json) {
  auto value = core::json::parse(json);
  EXPECT_TRUE(value.has_value()) << json;
  return value ? std::move(*value) : core::json::Value{};
}

inline std::string text_of(const core::json::Value& v, std::string_view key) {
  const core::json::Value* member = v.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string("<none>");
}

// The member names of an object, in their order.
inline std::vector<std::string> keys_of(const core::json::Value& v) {
  std::vector<std::string> out;
  if (v.is_object())
    for (const auto& member : v.as_object()) out.push_back(member.key);
  return out;
}

// What curl makes of a URL: the body it writes.
inline std::string curl_body(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"curl", "-sS"};
  argv.insert(argv.end(), args.begin(), args.end());
  core::process::Options options;
  options.stdout_mode = core::process::Stdio::pipe;
  options.stderr_mode = core::process::Stdio::pipe;
  auto child = core::process::spawn(argv, options);
  EXPECT_TRUE(child.has_value()) << "curl is needed for this test";
  if (!child) return {};
  auto output = child->wait_with_output();
  EXPECT_TRUE(output.has_value());
  return output ? output->out : std::string();
}

class NetFixture : public AppFixture {
 protected:
  NetFixture() { (void)net_server(); }

  platform::CallAnswer call(std::string command, std::string_view args) {
    auto answer = shell.call(std::move(command), args, "main");
    return answer_of(answer, std::chrono::seconds(60));
  }

  // The resolved answer, parsed; a failure of the test when the call rejected.
  core::json::Value value_of(std::string command, std::string_view args) {
    const platform::CallAnswer answer = call(std::move(command), args);
    EXPECT_TRUE(is_resolved(answer)) << answer;
    return parsed(answer.json);
  }

  // The payloads of the events with this name so far.
  std::vector<core::json::Value> events(std::string_view name) const {
    std::vector<core::json::Value> out;
    for (const auto& event : shell.events())
      if (event.name == name) out.push_back(parsed(event.payload));
    return out;
  }

  // Waits until the condition holds (20 s at most).
  template <class Condition>
  static bool wait_until(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

}  // namespace velqo::test
