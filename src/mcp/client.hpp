// Our MCP client: JSON-RPC 2.0 messages over a transport (a child's standard streams, or HTTP
// with server-sent events), the initialize handshake of protocol "2024-11-05", answers to the
// server's pings, and the two requests the program makes of a server: tools/list (one page per
// call) and tools/call. Every request is bounded by a time limit; a session that is cancelled
// fails its waiting requests at once and ends its transport.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace velqo::mcp {

using Clock = std::chrono::steady_clock;

// Carries whole JSON-RPC messages (one JSON text each) to and from a server.
class Transport {
 public:
  using OnMessage = std::function<void(std::string_view message)>;
  using OnClosed = std::function<void(std::string reason)>;

  virtual ~Transport() = default;
  // Starts handing on what the server sends: each message, then once the reason the stream
  // ended. Called once, before the first send.
  virtual void start(OnMessage on_message, OnClosed on_closed) = 0;
  // Sends one message; gives up at the deadline.
  [[nodiscard]] virtual std::expected<void, std::string> send(std::string_view message,
                                                              Clock::time_point deadline) = 0;
  // Ends the stream (and a process the transport started, with its whole group) and waits
  // until no callback runs any more. Idempotent; never called from a callback.
  virtual void close() = 0;
};

struct ClientInfo {
  std::string protocol_version = "2024-11-05";
  std::string name = "velqo-gtk";
  std::string version = "1.0.5";
};

struct ToolInfo {
  std::string name;
  std::string description;
  core::json::Value input_schema;  // an object
};

struct ToolPage {
  std::vector<ToolInfo> tools;
  std::optional<std::string> next_cursor;
};

class Session {
  struct Made {};  // only connect() makes sessions

 public:
  Session(Made, std::unique_ptr<Transport> transport);

  // Starts the transport, sends initialize and waits for its result until the deadline, then
  // sends the initialized notification. The transport is closed when this fails.
  [[nodiscard]] static std::expected<std::shared_ptr<Session>, std::string> connect(
      std::unique_ptr<Transport> transport, const ClientInfo& info,
      std::chrono::milliseconds timeout);

  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One request and its result, or why there is none (the server's error, the stream's end, the
  // time limit, a cancelled session).
  [[nodiscard]] std::expected<core::json::Value, std::string> request(
      std::string_view method, const std::optional<core::json::Value>& params,
      std::chrono::milliseconds timeout);

  [[nodiscard]] std::expected<ToolPage, std::string> list_tools(
      const std::optional<std::string>& cursor, std::chrono::milliseconds timeout);
  // The server's CallToolResult as it sent it.
  [[nodiscard]] std::expected<core::json::Value, std::string> call_tool(
      std::string_view name, const std::optional<core::json::Value>& arguments,
      std::chrono::milliseconds timeout);

  // Fails every waiting request and ends the transport. Idempotent.
  void cancel();

 private:
  void on_message(std::string_view text);
  void on_one(const core::json::Value& message);
  void on_closed(std::string reason);
  void notify(std::string_view method, const std::optional<core::json::Value>& params);

  using Outcome = std::expected<core::json::Value, std::string>;
  std::unique_ptr<Transport> m_transport;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_next_id = 0;
  std::map<std::uint64_t, std::optional<Outcome>> m_pending;
  std::optional<std::string> m_closed;  // why no further answer can come
  std::once_flag m_cancelled;
};

}  // namespace velqo::mcp
