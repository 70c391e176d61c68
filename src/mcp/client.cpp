#include "mcp/client.hpp"

#include <utility>

#include "core/json_write.hpp"

namespace velqo::mcp {

namespace json = core::json;

namespace {

std::string request_text(std::uint64_t id, std::string_view method,
                         const std::optional<json::Value>& params) {
  json::Writer w;
  w.begin_object().member("jsonrpc", "2.0").member("id", id).member("method", method);
  if (params) w.member("params", *params);
  w.end_object();
  return std::move(w).take();
}

// The text of a JSON-RPC error object.
std::string error_text(const json::Value& error) {
  std::string text = "MCP error";
  if (const json::Value* code = error.find("code"); code && code->is_number())
    text += " " + json::to_string(*code);
  text += ": ";
  if (const json::Value* message = error.find("message"); message && message->is_string())
    text += message->as_string();
  else
    text += json::to_string(error);
  return text;
}

}  // namespace

Session::Session(Made, std::unique_ptr<Transport> transport) : m_transport(std::move(transport)) {}

Session::~Session() {
  cancel();
}

std::expected<std::shared_ptr<Session>, std::string> Session::connect(
    std::unique_ptr<Transport> transport, const ClientInfo& info,
    std::chrono::milliseconds timeout) {
  auto session = std::make_shared<Session>(Made{}, std::move(transport));
  Session* self = session.get();
  self->m_transport->start([self](std::string_view text) { self->on_message(text); },
                           [self](std::string reason) { self->on_closed(std::move(reason)); });

  json::Object client_info{{"name", json::Value(info.name)},
                           {"version", json::Value(info.version)}};
  json::Object params{{"protocolVersion", json::Value(info.protocol_version)},
                      {"capabilities", json::Value(json::Object{})},
                      {"clientInfo", json::Value(std::move(client_info))}};
  auto result = self->request("initialize", json::Value(std::move(params)), timeout);
  if (!result) {
    self->cancel();
    return std::unexpected(result.error());
  }
  const json::Value* version = result->find("protocolVersion");
  if (!result->is_object() || version == nullptr || !version->is_string()) {
    self->cancel();
    return std::unexpected("expect initialize result, got " + json::to_string(*result));
  }
  self->notify("notifications/initialized", std::nullopt);
  return session;
}

std::expected<json::Value, std::string> Session::request(std::string_view method,
                                                         const std::optional<json::Value>& params,
                                                         std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::uint64_t id = 0;
  {
    const std::scoped_lock lock(m_mutex);
    if (m_closed) return std::unexpected(*m_closed);
    id = m_next_id++;
    m_pending.emplace(id, std::nullopt);
  }
  if (auto sent = m_transport->send(request_text(id, method, params), deadline); !sent) {
    const std::scoped_lock lock(m_mutex);
    m_pending.erase(id);
    return std::unexpected(m_closed ? *m_closed
                                    : "cannot send " + std::string(method) + ": " + sent.error());
  }
  std::unique_lock lock(m_mutex);
  m_changed.wait_until(lock, deadline, [&] {
    auto it = m_pending.find(id);
    return m_closed || (it != m_pending.end() && it->second);
  });
  auto it = m_pending.find(id);
  std::optional<Outcome> outcome = std::move(it->second);
  m_pending.erase(it);
  if (outcome) return std::move(*outcome);
  if (m_closed) return std::unexpected(*m_closed);
  lock.unlock();
  // The server may still be working on it: tell it to stop.
  notify("notifications/cancelled",
         json::Value(json::Object{{"requestId", json::Value(id)},
                                  {"reason", json::Value("the request timed out")}}));
  return std::unexpected(std::string(method) + " timed out after " +
                         std::to_string(timeout.count()) + " ms");
}

std::expected<ToolPage, std::string> Session::list_tools(const std::optional<std::string>& cursor,
                                                         std::chrono::milliseconds timeout) {
  std::optional<json::Value> params;
  if (cursor) params = json::Value(json::Object{{"cursor", json::Value(*cursor)}});
  auto result = request("tools/list", params, timeout);
  if (!result) return std::unexpected(result.error());
  const json::Value* tools = result->find("tools");
  if (tools == nullptr || tools->kind() != json::Kind::array)
    return std::unexpected("the server's tools/list result has no tool list");
  ToolPage page;
  for (const json::Value& tool : tools->as_array()) {
    const json::Value* name = tool.find("name");
    if (name == nullptr || !name->is_string())
      return std::unexpected("a tool in the server's list has no name");
    ToolInfo info{.name = name->as_string(), .description = {}, .input_schema = {}};
    if (const json::Value* d = tool.find("description"); d && d->is_string())
      info.description = d->as_string();
    const json::Value* schema = tool.find("inputSchema");
    info.input_schema = schema && schema->is_object() ? *schema : json::Value(json::Object{});
    page.tools.push_back(std::move(info));
  }
  if (const json::Value* next = result->find("nextCursor"); next && next->is_string())
    page.next_cursor = next->as_string();
  return page;
}

std::expected<json::Value, std::string> Session::call_tool(
    std::string_view name, const std::optional<json::Value>& arguments,
    std::chrono::milliseconds timeout) {
  json::Object params{{"name", json::Value(name)}};
  if (arguments) params.push_back({"arguments", *arguments});
  auto result = request("tools/call", json::Value(std::move(params)), timeout);
  if (!result) return result;
  if (!result->is_object()) return std::unexpected("the server's tools/call result is no object");
  return result;
}

void Session::cancel() {
  std::call_once(m_cancelled, [this] {
    {
      const std::scoped_lock lock(m_mutex);
      if (!m_closed) m_closed = "the session was stopped";
    }
    m_changed.notify_all();
    m_transport->close();
  });
}

void Session::notify(std::string_view method, const std::optional<json::Value>& params) {
  json::Writer w;
  w.begin_object().member("jsonrpc", "2.0").member("method", method);
  if (params) w.member("params", *params);
  w.end_object();
  (void)m_transport->send(w.str(), Clock::now() + std::chrono::seconds(5));
}

void Session::on_message(std::string_view text) {
  auto parsed = json::parse(text);
  // Lines that are not JSON-RPC (a server's stray print) are passed over.
  if (!parsed) return;
  if (parsed->kind() == json::Kind::array) {
    for (const json::Value& one : parsed->as_array()) on_one(one);
  } else {
    on_one(*parsed);
  }
}

void Session::on_one(const json::Value& message) {
  if (!message.is_object()) return;
  const json::Value* id = message.find("id");
  if (const json::Value* method = message.find("method"); method && method->is_string()) {
    // A notification (progress, logging, list changes) needs nothing from us.
    if (id == nullptr) return;
    json::Writer w;
    w.begin_object().member("jsonrpc", "2.0").member("id", *id);
    if (method->as_string() == "ping") {
      w.key("result").begin_object().end_object();
    } else {
      // This client offers no capabilities: roots, sampling and the like are not there.
      w.key("error")
          .begin_object()
          .member("code", -32601)
          .member("message", "Method not found")
          .end_object();
    }
    w.end_object();
    (void)m_transport->send(w.str(), Clock::now() + std::chrono::seconds(5));
    return;
  }
  if (id == nullptr || id->kind() != json::Kind::unsigned_int) return;
  Outcome outcome;
  if (const json::Value* error = message.find("error"); error != nullptr) {
    outcome = std::unexpected(error_text(*error));
  } else if (const json::Value* result = message.find("result"); result != nullptr) {
    outcome = *result;
  } else {
    return;
  }
  {
    const std::scoped_lock lock(m_mutex);
    auto it = m_pending.find(id->as_unsigned());
    // An answer to a request that has timed out, or that we never sent, is dropped.
    if (it == m_pending.end() || it->second) return;
    it->second = std::move(outcome);
  }
  m_changed.notify_all();
}

void Session::on_closed(std::string reason) {
  {
    const std::scoped_lock lock(m_mutex);
    if (!m_closed) m_closed = std::move(reason);
  }
  m_changed.notify_all();
}

}  // namespace velqo::mcp
