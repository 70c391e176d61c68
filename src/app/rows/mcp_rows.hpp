// The MCP family's rows: each function gets the state's session registry and its typed
// arguments. Starting, listing and calling wait on servers, so they run on the blocking pool.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/arguments.hpp"
#include "mcp/commands.hpp"

namespace velqo::app::rows {

template <auto Fn, class... Args>
constexpr Command mcp_row(std::string_view name, Runs runs) {
  return slot_row<&AppState::mcp, Fn, Args...>(name, runs);
}

inline constexpr std::array kMcpRows{
    mcp_row<mcp::start_mcp_server, Arg<"id", std::string>, Arg<"source", std::int32_t>,
            Arg<"transportMode", std::string>, Arg<"config", std::optional<core::json::Value>>>(
        "start_mcp_server", Runs::blocking),
    mcp_row<mcp::stop_mcp_server, Arg<"id", std::string>>("stop_mcp_server", Runs::task),
    mcp_row<mcp::get_mcp_tools, Arg<"id", std::string>>("get_mcp_tools", Runs::blocking),
    mcp_row<mcp::call_mcp_tool, Arg<"id", std::string>, Arg<"name", std::string>,
            Arg<"params", core::json::Value>>("call_mcp_tool", Runs::blocking),
    mcp_row<mcp::detect_node_environment_command>("detect_node_environment", Runs::task),
};

}  // namespace velqo::app::rows
