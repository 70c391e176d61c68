// One chat-completions request to an OpenAI-compatible provider, handed back as a sequence of
// JSON values: each "data: " document of a streamed reply, or the whole body of one that is not
// streamed. Every failure becomes an error object ({"error": text, "usage": {}}) in the
// sequence, so the reader sees one uniform kind of result.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "gateway/llm/client_log.hpp"
#include "gateway/llm/event_stream.hpp"
#include "gateway/llm/provider_config.hpp"
#include "gateway/llm/request_types.hpp"
#include "gateway/llm/transfer.hpp"

namespace velqo::gateway::llm {

// The request body as a value: keys in ascending byte order at every level.
[[nodiscard]] core::json::Value chat_completion_body(const ProviderConfig& config,
                                                     const std::vector<core::json::Value>& messages,
                                                     const std::optional<std::vector<Tool>>& tools);

// Lists tools for the log: [Tool { type: "function", function: ToolDefinition { ... } }].
[[nodiscard]] std::string describe_tools(const std::vector<Tool>& tools);

class ChatCompletionRequest final : TransferSink {
 public:
  ChatCompletionRequest(const ProviderConfig& config, const HttpClient& client,
                        const ClientLog& log);

  // Logs the request and prepares its transfer. A request that cannot be made leaves its
  // error object in `out` and is finished at once.
  void start(const std::vector<core::json::Value>& messages,
             const std::optional<std::vector<Tool>>& tools, std::vector<core::json::Value>& out);
  // The transfer in progress, if any (for waking it from another thread).
  [[nodiscard]] Transfer* transfer() { return m_transfer.get(); }
  // Moves the request on and appends the values that came; false once it is over.
  [[nodiscard]] bool step(std::vector<core::json::Value>& out);

 private:
  enum class Reading : std::uint8_t { nothing, stream, document, error_text };

  // Reads the streamed body that has arrived, up to its next value.
  void read_stream();

  void on_head(unsigned status) override;
  void on_body(std::string_view piece) override;
  void on_end(std::optional<std::string> error) override;

  const ProviderConfig& m_config;
  const HttpClient& m_client;
  const ClientLog& m_log;
  std::unique_ptr<Transfer> m_transfer;
  EventStreamReader m_events;
  Reading m_reading = Reading::nothing;
  unsigned m_status = 0;
  std::string m_body;
  // A streamed body as it arrived, read from m_unread_from on.
  std::string m_unread;
  std::size_t m_unread_from = 0;
  bool m_body_ended = false;
  std::optional<std::string> m_end_error;  // the client's error text when the body broke off
  std::vector<core::json::Value> m_out;
  bool m_over = false;
};

}  // namespace velqo::gateway::llm
