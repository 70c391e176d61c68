// The MCP session commands and the Node.js environment command. Each takes the registry and its
// typed arguments and gives the JSON text of its answer: the session commands answer their
// failures inside the answer ("success": false), and reject only when the work itself broke.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "mcp/state.hpp"

namespace velqo::mcp {

using core::Answer;

[[nodiscard]] Answer start_mcp_server(McpState& state, std::string id, std::int32_t source,
                                      std::string transport_mode,
                                      std::optional<core::json::Value> config);
[[nodiscard]] Answer stop_mcp_server(McpState& state, std::string id);
[[nodiscard]] Answer get_mcp_tools(McpState& state, std::string id);
[[nodiscard]] Answer call_mcp_tool(McpState& state, std::string id, std::string name,
                                   core::json::Value params);
[[nodiscard]] Answer detect_node_environment_command(McpState& state);

}  // namespace velqo::mcp
