// The registry of MCP client sessions, McpState, and the routines that start, stop, list and
// call through them. The registry's lock is held only to look an identifier up, insert or remove
// it, never while a server is spoken to, so a slow or hung server holds up nothing but its own
// session. Each session record has two locks: a short one around its session handle, and the
// exchange lock that a listing or a call holds for its whole exchange with the server (so the
// requests of one session run one at a time). Lock order: the registry, then a record's
// exchange lock, then its handle lock.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/exit_hooks.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "mcp/client.hpp"
#include "mcp/node.hpp"

namespace velqo::mcp {

struct McpOptions {
  // Generous: a first "npx -y <package>" downloads the server before it can answer.
  std::chrono::milliseconds handshake_timeout = std::chrono::minutes(3);
  std::chrono::milliseconds list_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds call_timeout = std::chrono::minutes(5);
  NodeSearch node_search{};
};

// One session record.
class McpClient {
 public:
  explicit McpClient(std::shared_ptr<Session> service) : m_service(std::move(service)) {}

  // The running session; empty once the record has been stopped.
  [[nodiscard]] std::shared_ptr<Session> service() const { return m_service.get(); }
  // Takes the session out, leaving the record empty.
  [[nodiscard]] std::shared_ptr<Session> take_service() {
    return m_service.with([](std::shared_ptr<Session>& s) { return std::move(s); });
  }
  [[nodiscard]] std::mutex& exchange() { return m_exchange; }

 private:
  core::Guarded<std::shared_ptr<Session>> m_service;
  std::mutex m_exchange;
};

class McpState {
 public:
  explicit McpState(McpOptions options = {}) : m_options(std::move(options)) {}
  // No server outlives the registry, nor the program when it ends without destructors.
  ~McpState() { stop_all(); }
  McpState(const McpState&) = delete;
  McpState& operator=(const McpState&) = delete;

  [[nodiscard]] const McpOptions& options() const { return m_options; }

  [[nodiscard]] std::shared_ptr<McpClient> find(const std::string& id) const;
  [[nodiscard]] std::vector<std::string> ids() const;
  // Stores the record; gives back the one it replaced, if any.
  std::shared_ptr<McpClient> insert(const std::string& id, std::shared_ptr<McpClient> client);
  std::shared_ptr<McpClient> remove(const std::string& id);
  // Ends every session (before the program exits).
  void stop_all();

 private:
  const McpOptions m_options;
  core::Guarded<std::map<std::string, std::shared_ptr<McpClient>>> m_clients;
  // Last: unregistered before the map goes.
  core::ExitHook m_exit_hook{[this] { stop_all(); }};
};

[[nodiscard]] std::expected<void, std::string> mcp_start_client(
    McpState& state, const std::string& id, const std::string& transport_mode,
    const std::optional<core::json::Value>& config);
[[nodiscard]] std::expected<void, std::string> mcp_stop_client(McpState& state,
                                                               const std::string& id);
[[nodiscard]] std::expected<std::vector<ToolInfo>, std::string> mcp_list_tools(
    McpState& state, const std::string& id);
// The tool result record (content and isError, keys sorted), or the failure text.
[[nodiscard]] std::expected<core::json::Value, std::string> mcp_call_tool(
    McpState& state, const std::string& id, const std::string& name,
    const core::json::Value& params);

// The parts of a tools/call result that reach the page, keys in ascending order.
[[nodiscard]] core::json::Value tool_result_record(const core::json::Value& result);

}  // namespace velqo::mcp
