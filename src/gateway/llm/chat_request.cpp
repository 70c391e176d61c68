#include "gateway/llm/chat_request.hpp"

#include <utility>

#include "core/json_sorted.hpp"
#include "core/json_write.hpp"
#include "core/utf8.hpp"
#include "gateway/llm/http_status.hpp"

namespace velqo::gateway::llm {

namespace json = core::json;

namespace {

json::Value tool_value(const Tool& tool) {
  const ToolDefinition& f = tool.function;
  json::Value parameters = f.parameters ? json::sorted_value(*f.parameters) : json::Value{};
  json::Value function(json::Object{{"description", json::Value(f.description)},
                                    {"name", json::Value(f.name)},
                                    {"parameters", std::move(parameters)}});
  return json::Value(
      json::Object{{"function", std::move(function)}, {"type", json::Value(tool.type)}});
}

bool sends_tools(const ProviderConfig& config, const std::optional<std::vector<Tool>>& tools) {
  return tools && !tools->empty() && config.supports_function_calling;
}

// A sampling setting goes out unless it is zero; NaN is not zero and is written as null.
void add_setting(json::Object& body, std::string_view key, float value) {
  if (value != 0.0f) body.push_back({std::string(key), json::Value(static_cast<double>(value))});
}

// The body's settings and messages, with the tools reduced to their number, for the log.
std::string summary(const json::Value& body) {
  auto copy = [&](std::string_view key) {
    const json::Value* v = body.find(key);
    return v != nullptr ? *v : json::Value{};
  };
  json::Value tools;
  if (const json::Value* list = body.find("tools"))
    tools = json::Value("[" + std::to_string(list->array_size()) + " tools]");
  json::Value out(json::Object{
      {"frequency_penalty", copy("frequency_penalty")},
      {"max_tokens", copy("max_tokens")},
      {"messages", copy("messages")},
      {"model", copy("model")},
      {"presence_penalty", copy("presence_penalty")},
      {"stream", copy("stream")},
      {"temperature", copy("temperature")},
      {"tools", std::move(tools)},
      {"top_p", copy("top_p")},
  });
  return json::to_string(out);
}

}  // namespace

json::Value chat_completion_body(const ProviderConfig& config,
                                 const std::vector<json::Value>& messages,
                                 const std::optional<std::vector<Tool>>& tools) {
  json::Array sent_messages;
  sent_messages.reserve(messages.size());
  for (const json::Value& m : messages) sent_messages.push_back(json::sorted_value(m));

  json::Object body;
  add_setting(body, "frequency_penalty", config.frequency_penalty);
  if (config.max_tokens != 0) body.push_back({"max_tokens", json::Value(config.max_tokens)});
  body.push_back({"messages", json::Value(std::move(sent_messages))});
  body.push_back({"model", config.model ? json::Value(*config.model) : json::Value{}});
  add_setting(body, "presence_penalty", config.presence_penalty);
  body.push_back({"stream", json::Value(config.stream)});
  if (config.stream) {
    body.push_back(
        {"stream_options", json::Value(json::Object{{"include_usage", json::Value(true)}})});
  }
  add_setting(body, "temperature", config.temperature);
  if (sends_tools(config, tools)) {
    json::Array list;
    list.reserve(tools->size());
    for (const Tool& t : *tools) list.push_back(tool_value(t));
    body.push_back({"tools", json::Value(std::move(list))});
  }
  add_setting(body, "top_p", config.top_p);
  return json::Value(std::move(body));
}

std::string describe_tools(const std::vector<Tool>& tools) {
  std::string out = "[";
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const Tool& t = tools[i];
    if (i != 0) out += ", ";
    out += "Tool { type: " + json::quote(t.type) +
           ", function: ToolDefinition { name: " + json::quote(t.function.name) +
           ", description: " + json::quote(t.function.description) + ", parameters: " +
           (t.function.parameters ? "Some(" + json::to_string(*t.function.parameters) + ")"
                                  : std::string("None")) +
           " } }";
  }
  return out + "]";
}

ChatCompletionRequest::ChatCompletionRequest(const ProviderConfig& config, const HttpClient& client,
                                             const ClientLog& log)
    : m_config(config), m_client(client), m_log(log), m_events(log) {}

void ChatCompletionRequest::start(const std::vector<json::Value>& messages,
                                  const std::optional<std::vector<Tool>>& tools,
                                  std::vector<json::Value>& out) {
  const std::string url = m_config.base_url + "/chat/completions";
  if (sends_tools(m_config, tools) && m_log.info_enabled())
    m_log.info("Adding tools to request: " + describe_tools(*tools));
  const json::Value body = chat_completion_body(m_config, messages, tools);

  if (m_log.info_enabled()) {
    m_log.info("Provider: " + m_config.provider + ", Model: " +
               (m_config.model ? "Some(" + json::quote(*m_config.model) + ")" : "None"));
    m_log.info("API Request URL: " + url);
    m_log.info("Messages being sent to API:");
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const json::Value* content = messages[i].is_object() ? messages[i].find("content") : nullptr;
      if (content == nullptr) continue;
      m_log.info("  Message " + std::to_string(i) +
                 ": content:" + json::to_string(json::sorted_value(*content)));
    }
    m_log.info("Request payload (redacted): " + summary(body));
  }

  auto transfer = Transfer::open(m_client, {HttpMethod::post, url, json::to_string(body)}, *this);
  if (!transfer) {
    on_end(std::move(transfer.error()));
    out.insert(out.end(), std::make_move_iterator(m_out.begin()),
               std::make_move_iterator(m_out.end()));
    m_out.clear();
    return;
  }
  m_transfer = std::move(*transfer);
}

bool ChatCompletionRequest::step(std::vector<json::Value>& out) {
  // A streamed body that has arrived but is not read yet is read first, without waiting for the
  // network.
  const bool unread = m_unread_from < m_unread.size();
  if (!m_over && !unread && !m_body_ended && m_transfer && !m_transfer->step() && !m_body_ended)
    m_over = true;  // stopped before its end
  if (m_reading == Reading::stream) read_stream();
  for (json::Value& v : m_out) out.push_back(std::move(v));
  m_out.clear();
  return !m_over;
}

void ChatCompletionRequest::read_stream() {
  // A line at a time until one gives a value, so that the first values of a large read are
  // handed on before the rest of it is parsed.
  const std::size_t before = m_out.size();
  while (m_out.size() == before && m_unread_from < m_unread.size()) {
    const std::size_t lf = m_unread.find('\n', m_unread_from);
    const std::size_t end = lf == std::string::npos ? m_unread.size() : lf + 1;
    m_events.feed(std::string_view(m_unread).substr(m_unread_from, end - m_unread_from), m_out);
    m_unread_from = end;
  }
  if (m_unread_from < m_unread.size()) return;
  m_unread.clear();
  m_unread_from = 0;
  if (!m_body_ended || m_over) return;
  if (m_end_error) m_events.read_error(*m_end_error, m_out);
  m_events.finish(m_out);
  m_over = true;
}

void ChatCompletionRequest::on_head(unsigned status) {
  m_status = status;
  if (status < 200 || status > 299)
    m_reading = Reading::error_text;
  else
    m_reading = m_config.stream ? Reading::stream : Reading::document;
}

void ChatCompletionRequest::on_body(std::string_view piece) {
  if (m_reading == Reading::stream)
    m_unread.append(piece);  // read as values are asked for
  else
    m_body.append(piece);
}

void ChatCompletionRequest::on_end(std::optional<std::string> error) {
  if (m_reading == Reading::stream) {
    // Over once what arrived before the end has been read.
    m_body_ended = true;
    m_end_error = std::move(error);
    return;
  }
  m_over = true;
  const Redactor& redact = m_log.redactor();
  switch (m_reading) {
    case Reading::nothing: {
      const std::string text = error.value_or("no response");
      m_log.error("Request error: " + text);
      m_out.push_back(error_object(redact.text("Request error: " + text)));
      return;
    }
    case Reading::stream:
      return;  // handled above
    case Reading::document: {
      std::string failure;
      if (error) {
        failure = "error reading response body: " + *error;
      } else if (auto document = json::parse(m_body)) {
        m_out.push_back(std::move(*document));
        return;
      } else {
        failure = "error decoding response body: " + document.error().describe();
      }
      m_log.error("Error parsing response: " + failure);
      m_out.push_back(error_object(redact.text("Parse error: " + failure)));
      return;
    }
    case Reading::error_text: {
      const std::string status = status_text(m_status);
      const std::string text = error ? std::string("Unknown error") : core::utf8::lossy(m_body);
      m_log.error("Error from OpenAI API: " + status + " - " + text);
      if (auto document = json::parse(text)) {
        if (const json::Value* details = document->find("error"))
          m_log.error("API Error details: " + json::to_string(json::sorted_value(*details)));
      }
      m_out.push_back(error_object(redact.text("API Error: " + status + " - " + text)));
      return;
    }
  }
}

}  // namespace velqo::gateway::llm
