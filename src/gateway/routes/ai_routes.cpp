// The AI command (the answer streamed as data-stream lines) and copilot (one answer as one
// record) routes. Both send the page's system text ahead of the conversation as an assistant
// message.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_write.hpp"
#include "gateway/llm/provider.hpp"
#include "gateway/routes/api_handlers.hpp"
#include "gateway/routes/provider_call.hpp"
#include "gateway/routes/records.hpp"
#include "gateway/routes/relay_body.hpp"
#include "gateway/routes/route_log.hpp"
#include "gateway/routes/stream_records.hpp"
#include "gateway/server/body_reader.hpp"

namespace velqo::gateway::routes {

namespace json = core::json;

namespace {

json::Value system_message(std::string text) {
  // A generic object: keys in ascending byte order.
  return json::Value(
      json::Object{{"content", json::Value(std::move(text))}, {"role", json::Value("assistant")}});
}

json::Value user_message(std::string text) {
  return json::Value(
      json::Object{{"content", json::Value(std::move(text))}, {"role", json::Value("user")}});
}

void add_cross_origin_headers(server::Response& reply) {
  reply.add_header("Access-Control-Allow-Origin", "*");
  reply.add_header("Access-Control-Allow-Credentials", "true");
}

// What the AI command makes of the provider's items: a "0:" line per piece of answer text, and
// at the end the provider's failures as "3:" lines, then the "e:" and "d:" lines.
class CommandLines {
 public:
  void item(llm::LlmStreamItem item, std::string& out) {
    if (item.content) {
      m_answer_bytes += item.content->size();
      out += text_line(*item.content);
    } else if (item.error) {
      // Told to the page at the end, and the finish reason says so: the text lines already
      // sent are not the whole answer.
      m_errors.push_back(std::move(*item.error));
    }
  }

  void end(std::string& out) {
    for (const std::string& error : m_errors) out += error_line(error);
    const FinishReason reason = m_errors.empty() ? FinishReason::stop : FinishReason::error;
    out += closing_line('e', reason, m_answer_bytes);
    out += closing_line('d', reason, m_answer_bytes);
  }

 private:
  std::uint64_t m_answer_bytes = 0;
  std::vector<std::string> m_errors;
};

std::string usage_object(const llm::Usage& usage) {
  json::Writer w;
  w.begin_object()
      .member("completion_tokens", usage.completion_tokens)
      .member("prompt_tokens", usage.prompt_tokens)
      .member("total_tokens", usage.total_tokens)
      .end_object();
  return std::move(w).take();
}

server::Response copilot_reply(unsigned status, std::string record) {
  server::Response reply;
  reply.status = status;
  add_cross_origin_headers(reply);
  reply.add_header("Content-Type", "application/json");
  reply.body = std::move(record);
  return reply;
}

}  // namespace

void ai_command_handler(server::JsonRequest request, server::Responder responder) {
  auto command = server::read_record<CommandRequest>(request);
  if (!command) return std::move(responder).send(std::move(command.error()));
  request = {};

  RouteLog(ai_target, llm::Redactor(command->api_key))
      .info("Received AI command request for provider: " + command->provider);
  std::vector<json::Value> messages;
  messages.reserve(command->messages.size() + 1);
  if (command->system) messages.push_back(system_message(std::move(*command->system)));
  for (json::Value& m : command->messages) messages.push_back(std::move(m));
  auto provider = llm::create_provider(llm::fixed_provider_config(
      std::move(command->provider), std::move(command->api_key), std::move(command->base_url),
      std::move(command->model), llm::Streaming::on));

  server::Response reply;
  reply.status = 200;
  reply.add_header("Content-Type", "text/event-stream");
  reply.add_header("Cache-Control", "no-cache");
  reply.add_header("Connection", "keep-alive");
  add_cross_origin_headers(reply);
  auto open = [messages = std::move(messages)](llm::LlmProvider& p) mutable {
    return p.call(std::move(messages), std::nullopt);
  };
  reply.body = std::make_unique<RelayBody<CommandLines>>(std::move(provider), std::move(open),
                                                         CommandLines());
  std::move(responder).send(std::move(reply));
}

void copilot_handler(server::JsonRequest request, server::Responder responder) {
  auto copilot = server::read_record<CopilotRequest>(request);
  if (!copilot) return std::move(responder).send(std::move(copilot.error()));
  request = {};

  RouteLog log(ai_target, llm::Redactor(copilot->api_key));
  log.info("Received Copilot request for provider: " + copilot->provider);
  std::vector<json::Value> messages;
  if (copilot->system) messages.push_back(system_message(std::move(*copilot->system)));
  messages.push_back(user_message(std::move(copilot->prompt)));

  auto held = std::make_shared<ProviderCall>();
  held->provider = llm::create_provider(llm::fixed_provider_config(
      std::move(copilot->provider), std::move(copilot->api_key), std::move(copilot->base_url),
      std::move(copilot->model), llm::Streaming::off));
  held->call = held->provider->call_sync(
      std::move(messages), std::nullopt,
      [held, log, responder = std::move(responder)](
          std::expected<llm::SyncReply, core::Error> result) mutable {
        if (result) {
          json::Writer w;
          w.begin_object().member("code", 1).member("message", "Success");
          w.member("text", result->text).key("usage").raw(usage_object(result->usage));
          w.end_object();
          return std::move(responder).send(copilot_reply(200, std::move(w).take()));
        }
        log.error("Copilot request error: " + result.error().message);
        json::Writer w;
        w.begin_object()
            .member("code", 0)
            .member("message", "Request error: " + result.error().message)
            .key("text")
            .null()
            .key("usage")
            .null()
            .end_object();
        std::move(responder).send(copilot_reply(500, std::move(w).take()));
      });
}

}  // namespace velqo::gateway::routes
