#include "mcp/commands.hpp"

#include <exception>
#include <utility>

#include "core/json_sorted.hpp"
#include "core/json_write.hpp"

namespace velqo::mcp {

namespace json = core::json;

namespace {

// Work that breaks (rather than failing with a text) rejects the call, as a failed worker would.
template <class F>
Answer guarded(F&& work) {
  try {
    return std::forward<F>(work)();
  } catch (const std::exception& e) {
    return std::unexpected("Task execution failed: " + std::string(e.what()));
  }
}

std::string outcome(const std::expected<void, std::string>& result) {
  json::Writer w;
  w.begin_object();
  if (!result) w.member("error", result.error());
  w.member("success", result.has_value()).end_object();
  return std::move(w).take();
}

std::string failure(const std::string& error) {
  return outcome(std::unexpected(error));
}

}  // namespace

Answer start_mcp_server(McpState& state, std::string id, std::int32_t /*source*/,
                        std::string transport_mode, std::optional<json::Value> config) {
  return guarded(
      [&]() -> Answer { return outcome(mcp_start_client(state, id, transport_mode, config)); });
}

Answer stop_mcp_server(McpState& state, std::string id) {
  return outcome(mcp_stop_client(state, id));
}

Answer get_mcp_tools(McpState& state, std::string id) {
  return guarded([&]() -> Answer {
    auto tools = mcp_list_tools(state, id);
    if (!tools) return failure(tools.error());
    json::Writer w;
    w.begin_object().member("success", true).key("tools").begin_array();
    for (const ToolInfo& tool : *tools) {
      w.begin_object()
          .member("description", tool.description)
          .member("input_schema", json::sorted_value(tool.input_schema))
          .member("name", tool.name)
          .end_object();
    }
    w.end_array().end_object();
    return std::move(w).take();
  });
}

Answer call_mcp_tool(McpState& state, std::string id, std::string name, json::Value params) {
  return guarded([&]() -> Answer {
    auto result = mcp_call_tool(state, id, name, params);
    if (!result) return failure("Tool call failed: " + result.error());
    json::Writer w;
    w.begin_object().member("result", *result).member("success", true).end_object();
    return std::move(w).take();
  });
}

Answer detect_node_environment_command(McpState& state) {
  return node_environment_json(detect_node_environment(state.options().node_search));
}

}  // namespace velqo::mcp
