// Where Node.js and npm are on this machine: a search in a fixed order of steps (the PATH
// folders, fixed folders and version managers, programs run by name), each probe a short-lived
// child bounded by a time limit. Every step logs under app::commands::node.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velqo::mcp {

// How to run npm: the program and the arguments that come before npm's own.
struct NpmCommand {
  std::string program;
  std::vector<std::string> args;
  friend bool operator==(const NpmCommand&, const NpmCommand&) = default;
};

struct NodeEnvironment {
  bool is_installed = false;
  std::optional<std::string> node_path;
  std::optional<std::string> npm_path;
  std::optional<std::string> node_version;
  std::optional<std::string> npm_version;
  std::optional<std::string> error;
  // What runs them. node_path and npm_path are the texts the page is shown (several lines when
  // PATH lists node twice, a marker, the executor form); these are the programs themselves.
  std::optional<std::string> node_program;
  std::optional<NpmCommand> npm_command;
};

struct NodeSearch {
  // The fixed folders looked at for node and npm, before the version managers of the home
  // folder.
  std::vector<std::filesystem::path> system_folders = {"/usr/bin", "/usr/local/bin"};
  // Each probe's limit; a probe that runs longer is killed and counts as failed.
  std::chrono::milliseconds probe_timeout = std::chrono::seconds(10);
};

// The answer's JSON object: error, is_installed, node_path, node_version, npm_path, npm_version.
[[nodiscard]] std::string node_environment_json(const NodeEnvironment& env);

[[nodiscard]] NodeEnvironment detect_node_environment(const NodeSearch& search = {});

// npm beside a known node program (or npm-cli.js under its installation root); true when it
// found one that answers "--version" and stored it in env.
bool find_npm_from_node_path(std::string_view node_path, NodeEnvironment& env,
                             const NodeSearch& search = {});

// {"executor": "<executor>", "script": "<script>"}, backslashes doubled, then quotes escaped.
[[nodiscard]] std::string executor_form(std::string_view executor, std::string_view script);

}  // namespace velqo::mcp
