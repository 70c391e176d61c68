#include "mcp/state.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/url.hpp"
#include "core/json_sorted.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "mcp/runtime_folder.hpp"
#include "mcp/sse_transport.hpp"
#include "mcp/stdio_transport.hpp"

namespace velqo::mcp {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

core::log::Logger& mcp_log() {
  return core::log::logger("app::mcp");
}

// The configuration as the start prints it: indented by two spaces, keys sorted, env left out
// (it may hold keys and passwords). nlohmann::json keeps its keys sorted (the last of equal keys
// wins), so the text needs no sorting first.
std::string printed_config(const json::Value& config) {
  json::Value shown = config;
  if (shown.is_object())
    std::erase_if(shown.as_object(), [](const json::Member& m) { return m.key == "env"; });
  const auto parsed = nlohmann::json::parse(json::to_string(shown), nullptr, false);
  return parsed.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> ends) {
  for (std::string_view end : ends)
    if (text.ends_with(end)) return true;
  return false;
}

// What the URL reader says of a text it refuses.
std::string url_error(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::size_t slash = text.find('/');
  if (colon == std::string_view::npos || colon == 0 ||
      (slash != std::string_view::npos && slash < colon))
    return "relative URL without a base";
  return "invalid URL";
}

std::expected<ProcessCommand, std::string> stdio_command(const json::Value& config,
                                                         const McpOptions& options) {
  const json::Value* command_value = config.find("command");
  if (command_value == nullptr || !command_value->is_string())
    return std::unexpected("Command not specified in config");
  ProcessCommand command;
  command.program = command_value->as_string();
  std::vector<std::string> lead;  // arguments that come before the configured ones

  if (ends_with_any(command.program, {"node", "node.exe"})) {
    const NodeEnvironment env = detect_node_environment(options.node_search);
    if (!env.node_path) return std::unexpected("Node path not found");
    // The first node of the search (a PATH that lists node twice gives two lines of text).
    command.program = env.node_program.value_or(*env.node_path);
    mcp_log().info("使用完整Node路径: {}", command.program);
  } else if (ends_with_any(command.program, {"npx", "npx.exe"})) {
    const NodeEnvironment env = detect_node_environment(options.node_search);
    if (!env.npm_path) return std::unexpected("未找到npm路径，无法确定npx路径");
    // npm run through node (npm-cli.js) has npx-cli.js beside it; npm as a program has npx.
    std::string npm = *env.npm_path;
    if (env.npm_command)
      npm =
          env.npm_command->args.empty() ? env.npm_command->program : env.npm_command->args.front();
    const fs::path npm_file(npm);
    if (npm.empty() || !npm_file.has_relative_path()) return std::unexpected("无法确定npm目录");
    const bool script = env.npm_command && !env.npm_command->args.empty();
    const std::string candidate =
        core::utf8::lossy((npm_file.parent_path() / (script ? "npx-cli.js" : "npx")).native());
    mcp_log().info("使用完整NPX路径: {}", candidate);
    std::error_code ec;
    if (!fs::exists(candidate, ec)) return std::unexpected("未找到npx可执行文件");
    if (script) {
      command.program = env.npm_command->program;
      lead.push_back(candidate);
    } else {
      command.program = candidate;
    }
  }

  if (ends_with_any(command.program, {"uv", "uvx", "uv.exe", "uvx.exe"})) {
    const std::string file =
        command.program.ends_with(".exe") ? command.program : bin_file_name(command.program);
    command.program = core::utf8::lossy((mcp_bin_dir() / file).native());
    mcp_log().info("使用完整UV路径: {}", command.program);
  }

  command.args = std::move(lead);
  if (const json::Value* args = config.find("args"); args && args->kind() == json::Kind::array) {
    for (const json::Value& arg : args->as_array())
      if (arg.is_string()) command.args.push_back(arg.as_string());
  }
  if (const json::Value* env = config.find("env"); env && env->is_object()) {
    for (const json::Member& m : env->as_object())
      if (m.value.is_string()) command.env.emplace_back(m.key, m.value.as_string());
  }
  return command;
}

std::expected<std::shared_ptr<Session>, std::string> connect_stdio(
    const std::optional<json::Value>& config, const ClientInfo& info, const McpOptions& options) {
  if (!config) return std::unexpected("Configuration is required for stdio mode");
  auto command = stdio_command(*config, options);
  if (!command) return std::unexpected(command.error());
  auto transport = open_stdio_transport(*command);
  if (!transport) return std::unexpected("Failed to create stdio transport: " + transport.error());
  auto session = Session::connect(std::move(*transport), info, options.handshake_timeout);
  if (!session) return std::unexpected("Failed to connect to server: " + session.error());
  return session;
}

std::expected<std::shared_ptr<Session>, std::string> connect_sse(
    const std::optional<json::Value>& config, const ClientInfo& info, const McpOptions& options) {
  if (!config) return std::unexpected("Configuration with URL is required for SSE mode");
  const json::Value* url = config->find("url");
  if (url == nullptr || !url->is_string()) return std::unexpected("URL not specified in config");
  const std::optional<config::Url> parsed = config::Url::parse(url->as_string());
  if (!parsed) return std::unexpected(url_error(url->as_string()));
  auto transport = open_sse_transport(parsed->href(), options.handshake_timeout);
  if (!transport) return std::unexpected("Failed to create SSE transport: " + transport.error());
  auto session = Session::connect(std::move(*transport), info, options.handshake_timeout);
  if (!session) return std::unexpected("Failed to connect to SSE server: " + session.error());
  return session;
}

void end_record(const std::shared_ptr<McpClient>& client) {
  if (!client) return;
  if (std::shared_ptr<Session> session = client->take_service()) session->cancel();
}

json::Value annotations_record(const json::Value& given) {
  json::Object out;
  if (const json::Value* audience = given.find("audience"); audience && audience->is_array()) {
    json::Array roles;
    for (const json::Value& role : audience->expanded_array())
      if (role.is_string()) roles.push_back(role);
    out.push_back({"audience", json::Value(std::move(roles))});
  }
  if (const json::Value* priority = given.find("priority"); priority && priority->is_number()) {
    // Held in single precision, as the record's field is.
    const float f = static_cast<float>(priority->as_double());
    out.push_back(
        {"priority", std::isfinite(f) ? json::Value(static_cast<double>(f)) : json::Value()});
  }
  if (const json::Value* timestamp = given.find("timestamp"); timestamp && timestamp->is_string())
    out.push_back({"timestamp", *timestamp});
  return json::Value(std::move(out));
}

void copy_string(json::Object& out, std::string_view key, const json::Value& from,
                 std::string_view from_key) {
  if (const json::Value* v = from.find(from_key); v && v->is_string())
    out.push_back({std::string(key), *v});
}

json::Value content_item(const json::Value& item) {
  const json::Value* type = item.find("type");
  const std::string kind = type && type->is_string() ? type->as_string() : std::string();
  const json::Value* annotations = item.find("annotations");
  const bool annotated = annotations && annotations->is_object();
  json::Object out;
  if (annotated) out.push_back({"annotations", annotations_record(*annotations)});
  if (kind == "text") {
    copy_string(out, "text", item, "text");
  } else if (kind == "image") {
    copy_string(out, "data", item, "data");
    copy_string(out, "mimeType", item, "mimeType");
  } else if (kind == "resource") {
    json::Object resource;
    if (const json::Value* r = item.find("resource"); r && r->is_object()) {
      copy_string(resource, "blob", *r, "blob");
      copy_string(resource, "mime_type", *r, "mimeType");
      copy_string(resource, "text", *r, "text");
      copy_string(resource, "uri", *r, "uri");
    }
    out.push_back({"resource", json::Value(std::move(resource))});
  } else {
    // Kinds of later protocol versions (audio, resource links) reach the page as they came.
    return json::sorted_value(item);
  }
  out.push_back({"type", json::Value(kind)});
  return json::Value(std::move(out));
}

}  // namespace

std::shared_ptr<McpClient> McpState::find(const std::string& id) const {
  return m_clients.with([&](const auto& map) -> std::shared_ptr<McpClient> {
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
  });
}

std::vector<std::string> McpState::ids() const {
  return m_clients.with([](const auto& map) {
    std::vector<std::string> ids;
    for (const auto& [id, client] : map) ids.push_back(id);
    return ids;
  });
}

std::shared_ptr<McpClient> McpState::insert(const std::string& id,
                                            std::shared_ptr<McpClient> client) {
  return m_clients.with([&](auto& map) {
    std::shared_ptr<McpClient>& slot = map[id];
    return std::exchange(slot, std::move(client));
  });
}

std::shared_ptr<McpClient> McpState::remove(const std::string& id) {
  return m_clients.with([&](auto& map) -> std::shared_ptr<McpClient> {
    auto it = map.find(id);
    if (it == map.end()) return nullptr;
    std::shared_ptr<McpClient> client = std::move(it->second);
    map.erase(it);
    return client;
  });
}

void McpState::stop_all() {
  auto all = m_clients.with([](auto& map) { return std::exchange(map, {}); });
  for (auto& [id, client] : all) end_record(client);
}

std::expected<void, std::string> mcp_start_client(McpState& state, const std::string& id,
                                                  const std::string& transport_mode,
                                                  const std::optional<json::Value>& config) {
  print(config ? "Config: " + printed_config(*config) + "\n" : "No configuration provided\n");
  const std::vector<std::string> ids = state.ids();
  if (ids.empty()) {
    print("No existing MCP clients\n");
  } else {
    std::string listed = "Current MCP client IDs:\n";
    for (const std::string& known : ids) listed += "  - " + known + "\n";
    print(listed);
  }
  if (state.find(id)) {
    print("same client exists, stopping " + id + "\n");
    (void)mcp_stop_client(state, id);
  }

  const ClientInfo info;
  std::expected<std::shared_ptr<Session>, std::string> session;
  if (transport_mode == "http_sse") {
    session = connect_sse(config, info, state.options());
  } else if (transport_mode == "stdio") {
    session = connect_stdio(config, info, state.options());
  } else {
    return std::unexpected("Unsupported transport mode: " + transport_mode);
  }
  if (!session) return std::unexpected(session.error());

  // A record that a concurrent start stored meanwhile is replaced, and its server ended.
  end_record(state.insert(id, std::make_shared<McpClient>(std::move(*session))));

  if (auto tools = mcp_list_tools(state, id); !tools) {
    if (auto stopped = mcp_stop_client(state, id); stopped)
      print("资源清理成功\n");
    else
      print("资源清理出错: " + stopped.error() + "\n");
    return std::unexpected(tools.error());
  }
  return {};
}

std::expected<void, std::string> mcp_stop_client(McpState& state, const std::string& id) {
  std::shared_ptr<McpClient> client = state.remove(id);
  if (!client) return std::unexpected("MCP client with ID " + id + " not found");
  // Fails a request under way at once, then ends the server's process group.
  end_record(client);
  print("Stopped MCP server success with ID: " + id + " \n");
  return {};
}

std::expected<std::vector<ToolInfo>, std::string> mcp_list_tools(McpState& state,
                                                                 const std::string& id) {
  std::shared_ptr<McpClient> client = state.find(id);
  if (!client) return std::unexpected("MCP client " + id + " not found");
  const std::scoped_lock exchange(client->exchange());
  std::shared_ptr<Session> session = client->service();
  if (!session) return std::unexpected("MCP client " + id + " uninitialized");
  std::vector<ToolInfo> tools;
  std::optional<std::string> cursor;
  do {
    auto page = session->list_tools(cursor, state.options().list_timeout);
    if (!page) return std::unexpected("Failed to list tools: " + page.error());
    for (ToolInfo& tool : page->tools) tools.push_back(std::move(tool));
    cursor = std::move(page->next_cursor);
  } while (cursor);
  return tools;
}

std::expected<json::Value, std::string> mcp_call_tool(McpState& state, const std::string& id,
                                                      const std::string& name,
                                                      const json::Value& params) {
  std::shared_ptr<McpClient> client = state.find(id);
  if (!client) return std::unexpected("MCP client with ID " + id + " not found");
  if (!client->service()) return std::unexpected("MCP client with ID " + id + " not initialized");
  const std::scoped_lock exchange(client->exchange());
  std::shared_ptr<Session> session = client->service();
  if (!session) return std::unexpected("MCP client with ID " + id + " became uninitialized");
  std::optional<json::Value> arguments;
  if (params.is_object()) arguments = params;
  auto result = session->call_tool(name, arguments, state.options().call_timeout);
  if (!result) return std::unexpected("Failed to call tool: " + result.error());
  return tool_result_record(*result);
}

json::Value tool_result_record(const json::Value& result) {
  json::Array content;
  if (const json::Value* items = result.find("content"); items && items->is_array()) {
    for (const json::Value& item : items->expanded_array()) content.push_back(content_item(item));
  }
  json::Object record{{"content", json::Value(std::move(content))}};
  if (const json::Value* is_error = result.find("isError"); is_error && is_error->is_bool())
    record.push_back({"isError", *is_error});
  return json::Value(std::move(record));
}

}  // namespace velqo::mcp
