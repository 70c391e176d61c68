// The model-provider interface the gateway's endpoints use, and its one implementation, a
// client for OpenAI-compatible providers. An endpoint makes a provider for each request with
// create_provider() and drops it when the request is done.
//
// Nothing here blocks the caller: every provider request runs on the program's HTTP engine and
// reports through a callback that runs on the engine's thread. Callbacks must not
// block or throw; an endpoint posts what it gets to its own executor. Dropping the returned handle
// (ItemStream or PendingCall) abandons the request: the transfer is stopped, the connection
// closed, and no callback runs after the handle's destructor has returned.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "gateway/llm/provider_config.hpp"
#include "gateway/llm/request_types.hpp"
#include "gateway/llm/stream_items.hpp"

namespace velqo::gateway::llm {

namespace detail {
struct StreamState;
struct CallState;
}  // namespace detail

// The items of one streamed completion, pulled one at a time.
class ItemStream {
 public:
  // The next item, or nullopt at the end of the stream (and on every call after it).
  using Deliver = std::move_only_function<void(std::optional<LlmStreamItem>)>;

  ItemStream() = default;
  ItemStream(ItemStream&&) noexcept;
  ItemStream& operator=(ItemStream&&) noexcept;
  ~ItemStream();

  // Asks for the next item; `deliver` runs once, on the engine's thread, when it is there. The
  // first call sends the request. Call again only after `deliver` has run (from inside it is
  // fine): the provider's reply is read no faster than items are asked for. Once the end has
  // been delivered, later calls get nullopt at once, on the calling thread.
  void next(Deliver deliver);

 private:
  friend class OpenAiApiClient;
  explicit ItemStream(std::shared_ptr<detail::StreamState> state);
  void release();

  std::shared_ptr<detail::StreamState> m_state;
};

// A one-shot provider request in flight. Dropping it abandons the request.
class PendingCall {
 public:
  PendingCall() = default;
  PendingCall(PendingCall&&) noexcept;
  PendingCall& operator=(PendingCall&&) noexcept;
  ~PendingCall();

 private:
  friend class OpenAiApiClient;
  explicit PendingCall(std::shared_ptr<detail::CallState> state);
  void release();

  std::shared_ptr<detail::CallState> m_state;
};

struct ConnectionTest {
  bool success = false;
  std::string message;
};

struct SyncReply {
  std::string text;
  Usage usage;
};

using ModelsDone =
    std::move_only_function<void(std::expected<std::vector<core::json::Value>, core::Error>)>;
using ConnectionDone = std::move_only_function<void(std::expected<ConnectionTest, core::Error>)>;
using SyncDone = std::move_only_function<void(std::expected<SyncReply, core::Error>)>;

class LlmProvider {
 public:
  virtual ~LlmProvider() = default;

  // The provider's model entries ("data" of GET /models), objects with their keys sorted.
  // Fails only when no response arrives.
  [[nodiscard]] virtual PendingCall list_models(ModelsDone done) = 0;
  // Whether the provider answers a minimal chat request; every problem is an unsuccessful
  // result with its message (this client never fails).
  [[nodiscard]] virtual PendingCall test_connection(ConnectionDone done) = 0;
  // A streamed completion. Nothing is sent before the stream's first next().
  [[nodiscard]] virtual ItemStream call(std::vector<core::json::Value> messages,
                                        std::optional<std::vector<Tool>> tools) = 0;
  // A completion in one piece: the answer text and the usage. Fails with the provider's error
  // report (or the client's own) as compact JSON text.
  [[nodiscard]] virtual PendingCall call_sync(std::vector<core::json::Value> messages,
                                              std::optional<std::vector<Tool>> tools,
                                              SyncDone done) = 0;
  [[nodiscard]] virtual std::string unescape_newlines(std::string text) const = 0;
  [[nodiscard]] virtual core::json::Value merge_tool_calls_by_name(
      const core::json::Value& chunk, std::optional<core::json::Value> accumulator) const = 0;
  [[nodiscard]] virtual std::vector<StreamToolCall> merge_tool_call_deltas(
      const std::vector<core::json::Value>& chunks) const = 0;
};

// Always an OpenAI-compatible client, whatever the label says; cannot fail (a bad key or URL
// shows when a request is made).
[[nodiscard]] std::unique_ptr<LlmProvider> create_provider(ProviderConfig config);

// The settings of the chat endpoint: everything from the page's model settings.
[[nodiscard]] ProviderConfig chat_provider_config(ModelConfig config);

enum class Streaming : bool { off, on };

// The fixed settings of the AI command, copilot, connectivity and model-list endpoints: no
// tools, temperature 0.7, top_p 1.0, no penalties, no length limit.
[[nodiscard]] ProviderConfig fixed_provider_config(std::string provider, std::string api_key,
                                                   std::string base_url,
                                                   std::optional<std::string> model,
                                                   Streaming streaming);

}  // namespace velqo::gateway::llm
