// MCP over a child's standard streams: one JSON text per line on its standard input and
// output; its standard error is the program's own. The child runs in a process group of its
// own, which close() ends whole, so no grandchild stays behind either.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/process.hpp"
#include "mcp/client.hpp"

namespace velqo::mcp {

struct ProcessCommand {
  std::string program;
  std::vector<std::string> args;
  // Set over the inherited environment; an entry replaces a variable of the same name.
  std::vector<std::pair<std::string, std::string>> env;
};

// Starts the process; the operating system's error text when it cannot.
[[nodiscard]] std::expected<std::unique_ptr<Transport>, std::string> open_stdio_transport(
    const ProcessCommand& command);

}  // namespace velqo::mcp
