// The chat stream: what the items of the provider's streamed reply carry for the page goes to it
// as server-sent-event records, one member each; when the reply is over, the token usage is
// settled and logged (never sent).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/random.hpp"
#include "gateway/llm/provider.hpp"
#include "gateway/llm/request_types.hpp"
#include "gateway/routes/api_handlers.hpp"
#include "gateway/routes/relay_body.hpp"
#include "gateway/routes/route_log.hpp"
#include "gateway/routes/stream_records.hpp"
#include "gateway/server/body_reader.hpp"

namespace velqo::gateway::routes {

namespace json = core::json;

namespace {

// What the chat stream makes of the provider's items: the records of each item that carries
// something for the page, and the usage, settled and logged when the reply is over.
class ChatRecords {
 public:
  struct Exchange {
    std::optional<std::string> user_id;
    std::optional<std::string> model_id;
    std::string ai_uuid;
    std::uint32_t prompt_estimate = 0;  // of the messages, which go to the provider
  };

  ChatRecords(Exchange exchange, RouteLog log)
      : m_exchange(std::move(exchange)), m_log(std::move(log)) {}

  void item(llm::LlmStreamItem item, std::string& out) {
    if (item.reasoning_content) {
      // An item with both texts gives both records, the reasoning first; the answer text is
      // sent and counted like any other.
      out += text_record(TextRecord::reasoning, *item.reasoning_content);
      if (item.content) add_content(*item.content, out);
    } else if (item.content) {
      add_content(*item.content, out);
    } else if (item.error) {
      out += text_record(TextRecord::error, *item.error);
    } else if (item.tool_calls) {
      out += tool_calls_record(*item.tool_calls);
    } else if (item.usage) {
      m_usage = *item.usage;
    }
  }

  void end(std::string&) {
    m_log.info("API-provided usage: " + describe_usage(m_usage));
    const TokenCounts counts = settle_counts(m_usage, m_content_bytes, m_exchange.prompt_estimate);
    const std::string completion = std::to_string(counts.completion);
    const std::string prompt = std::to_string(counts.prompt);
    const std::string total = std::to_string(counts.total);
    m_log.info("Final token counts:");
    m_log.info("- completion_tokens: " + completion);
    m_log.info("- prompt_tokens: " + prompt);
    m_log.info("- total_tokens: " + total);
    if (!m_exchange.user_id || !m_exchange.model_id) return;
    m_log.info("Usage data ready for storage: {");
    m_log.info("  user_id: " + *m_exchange.user_id);
    m_log.info("  model_id: " + *m_exchange.model_id);
    m_log.info("  completion_tokens: " + completion);
    m_log.info("  prompt_tokens: " + prompt);
    m_log.info("  total_tokens: " + total);
    m_log.info("  ai_uuid: " + m_exchange.ai_uuid);
    m_log.info("}");
  }

 private:
  void add_content(const std::string& content, std::string& out) {
    m_content_bytes += content.size();
    out += text_record(TextRecord::content, content);
  }

  Exchange m_exchange;
  RouteLog m_log;
  std::uint64_t m_content_bytes = 0;  // of the answer text relayed under "c"
  std::optional<llm::Usage> m_usage;  // the last one reported
};

}  // namespace

void chat_send_handler(server::JsonRequest request, server::Responder responder) {
  auto chat = server::read_record<llm::ChatRequest>(request);
  if (!chat) return std::move(responder).send(std::move(chat.error()));
  request = {};

  ChatRecords::Exchange exchange{
      .user_id = std::move(chat->user_id),
      .model_id = std::move(chat->model_id),
      .ai_uuid = core::random::uuid_v4_text(),
      // Only the estimate is needed of the messages once they have gone to the provider.
      .prompt_estimate = prompt_estimate(chat->messages),
  };
  RouteLog log(chat_target, llm::Redactor(chat->model_config.api_key));
  auto provider = llm::create_provider(llm::chat_provider_config(std::move(chat->model_config)));
  auto open = [messages = std::move(chat->messages),
               tools = std::move(chat->tools)](llm::LlmProvider& p) mutable {
    return p.call(std::move(messages), std::move(tools));
  };

  server::Response reply;
  reply.status = 200;
  reply.add_header("Content-Type", "text/event-stream");
  reply.add_header("Cache-Control", "no-cache");
  reply.add_header("Connection", "keep-alive");
  reply.body = std::make_unique<RelayBody<ChatRecords>>(
      std::move(provider), std::move(open), ChatRecords(std::move(exchange), std::move(log)));
  std::move(responder).send(std::move(reply));
}

}  // namespace velqo::gateway::routes
