// Installing an MCP server from a zip archive that the page sends, cancelling an installation
// and removing an installed server.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "mcp/install_registry.hpp"
#include "mcp/node.hpp"

namespace velqo::core {
class Runtime;
}
namespace velqo::platform {
class Shell;
}

namespace velqo::mcp {

// The Node.js detection: what it found, or the text of a failure.
using NodeDetection = std::function<core::Result<NodeEnvironment>()>;

struct Installer {
  platform::Shell& shell;
  core::Runtime& runtime;
  InstallRegistry& registry;
  NodeDetection detect_node;
  std::filesystem::path servers_dir;  // mcp_servers_dir(), or a test's folder
};

// The application data folder's "mcp-servers" folder.
[[nodiscard]] std::filesystem::path mcp_servers_dir();

// A server id names one folder directly below the mcp-servers folder: not empty, no "/", "\"
// or NUL, and neither "." nor "..".
[[nodiscard]] core::Result<void> check_server_id(std::string_view id);

// Commands
[[nodiscard]] core::Answer install_mcp_server(const Installer& installer, std::string id,
                                              core::json::Bytes data,
                                              std::optional<std::string> dir,
                                              std::optional<std::string> registry);
[[nodiscard]] core::Answer cancel_mcp_installation(const Installer& installer,
                                                   std::string server_id);
[[nodiscard]] core::Answer uninstall_mcp_server(const Installer& installer, std::string server_id);

}  // namespace velqo::mcp
