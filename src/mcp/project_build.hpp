// What kind of project an unpacked MCP server is, and making it runnable: the top-level scan and
// start file, npm (dependency installation and build script), the TypeScript compiler when
// there is no build script, compiled output, and Python projects recognised by pyproject.toml.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "mcp/install_registry.hpp"
#include "mcp/node.hpp"

namespace velqo::mcp {

struct ServerProject {
  std::vector<std::string> names;  // top-level entries whose names are UTF-8, as listed
  bool is_typescript = false;
  std::string entry = "index.js";  // relative to the server folder, "/"-separated
  std::string project_name;
};

// Sends one step of the installation to the page (percent -1): phase, message, error flag.
using Report = std::function<void(std::string_view phase, std::string_view message, bool error)>;

// A whole file as UTF-8 text, or the system's text (or a note that the bytes are not UTF-8).
[[nodiscard]] core::Result<std::string> read_utf8_file(const std::filesystem::path& path);
// Whether anything (a link included) is at the path.
[[nodiscard]] bool exists_at(const std::filesystem::path& path);

// Lists the folder's top level and chooses the start file; fails with the system's text.
[[nodiscard]] core::Result<ServerProject> scan_server_folder(const std::filesystem::path& dir);

// The program (and its first arguments) that runs npm: "npm" for a blank text, else the program
// the detection found behind the text (which may be a form such as {"executor": ...}), else the
// text itself.
[[nodiscard]] std::vector<std::string> resolve_npm_program(
    std::string_view npm_text, const std::optional<NpmCommand>& command = std::nullopt);

// Runs npm with "install" (and "--registry" when one is given) or another command split at
// spaces, in `dir`, with the node folder put first on PATH. Gives the exit code (-1 when a
// signal ended it). While it runs, `run` (when given) can cancel it.
[[nodiscard]] core::Result<int> run_npm_command(const std::vector<std::string>& program,
                                                std::string_view command,
                                                const std::filesystem::path& dir,
                                                const std::optional<std::string>& node_path,
                                                const std::optional<std::string>& registry,
                                                InstallRegistry::Run* run);

// The build script of package.json through npm, else the TypeScript compiler through
// `npx --no-install tsc` (never a compiler fetched on the spot). Fails with the texts that
// reject the installation.
[[nodiscard]] core::Result<void> build_typescript_project(
    const Report& report, const std::string& server_id, const std::filesystem::path& dir,
    const core::json::Value& package_json, std::string_view npm_text,
    const std::optional<NpmCommand>& npm_command, const std::optional<std::string>& node_path,
    ServerProject& project, InstallRegistry::Run* run);

// Looks for the start file under dist, build, lib and out.
void find_compiled_output(const Report& report, const std::filesystem::path& dir,
                          ServerProject& project);

// Takes the project name and, for an mcp-server project, the start file from pyproject.toml.
void analyze_python_project(const Report& report, const std::filesystem::path& dir,
                            ServerProject& project);

}  // namespace velqo::mcp
