#include "gateway/llm/provider.hpp"

#include <deque>
#include <utility>

#include "core/http/engine.hpp"
#include "core/json_sorted.hpp"
#include "core/json_write.hpp"
#include "core/unicode_case.hpp"
#include "gateway/llm/chat_request.hpp"
#include "gateway/llm/client_log.hpp"
#include "gateway/llm/http_status.hpp"
#include "gateway/llm/transfer.hpp"

namespace velqo::gateway::llm {

namespace json = core::json;

namespace detail {

// What a chat-completions request is made of.
struct ChatInput {
  ProviderConfig config;
  HttpClient client;
  ClientLog log;
  std::vector<json::Value> messages;
  std::optional<std::vector<Tool>> tools;
};

struct StreamState : ChatInput {
  TransferControl control;
  // Guarded by the control's lock.
  ItemStream::Deliver deliver;
  bool started = false;
  bool ended = false;
  // The HTTP engine thread's.
  std::optional<ChatCompletionRequest> request;
  std::optional<StreamItemReader> items;
  std::deque<LlmStreamItem> ready;
  std::vector<json::Value> values;
  bool more = true;  // the request may give more values
  bool items_over = false;
  bool pumping = false;
  bool held = false;  // the body is held until the items that came have been asked for
};

struct CallState {
  TransferControl control;
};

}  // namespace detail

namespace {

// A buffered response: the status when one arrived, the body, and the client's error text.
struct Response {
  std::optional<unsigned> status;
  std::string body;
  std::optional<std::string> error;
};

class BufferedSink final : public TransferSink {
 public:
  Response response;

  void on_head(unsigned status) override { response.status = status; }
  void on_body(std::string_view piece) override { response.body.append(piece); }
  void on_end(std::optional<std::string> error) override { response.error = std::move(error); }
};

using Fetched = std::move_only_function<void(Response)>;

struct FetchState {
  BufferedSink sink;
  std::unique_ptr<Transfer> transfer;
  Fetched fetched;
  bool over = false;
};

// Runs on the HTTP engine thread; `fetched` gets the response once it is complete, and never
// when the call is stopped first.
void fetch(const HttpClient& client, HttpRequest request,
           const std::shared_ptr<detail::CallState>& call, Fetched fetched) {
  auto state = std::make_shared<FetchState>();
  state->fetched = std::move(fetched);
  auto transfer = Transfer::open(client, std::move(request), state->sink);
  if (!transfer) {
    state->sink.response.error = std::move(transfer.error());
    state->fetched(std::move(state->sink.response));
    return;
  }
  state->transfer = std::move(*transfer);
  call->control.attach(state->transfer.get());
  auto finish_if_over = [state, call] {
    if (state->over || state->transfer->step()) return;
    state->over = true;
    call->control.detach();
    if (!call->control.stopped()) state->fetched(std::move(state->sink.response));
  };
  // The transfer holds the callback, and the callback the transfer, until its end.
  state->transfer->on_progress([finish_if_over] {
    finish_if_over();
    return true;
  });
  finish_if_over();  // sends the request
}

// The first choice's "message" member, or nullptr.
const json::Value* first_message(const json::Value& reply) {
  const json::Value* choices = reply.find("choices");
  if (choices == nullptr || choices->kind() != json::Kind::array || choices->as_array().empty())
    return nullptr;
  return choices->as_array().front().find("message");
}

// Hands over the items that are ready, one per request for one, and reads the reply no further
// than that: false when the body should be held until the next request. On the HTTP engine
// thread.
bool pump(detail::StreamState& s) {
  if (s.pumping) return true;  // a request for the next item from inside a delivery
  s.pumping = true;
  bool read_on = true;
  for (;;) {
    if (s.control.stopped()) break;
    for (const json::Value& v : s.values) s.items->take(v, s.ready);
    s.values.clear();
    if (!s.more && !s.items_over) {
      s.items->finish(s.ready);
      s.items_over = true;
    }
    if (s.ready.empty() && !s.items_over) {
      s.more = s.request->step(s.values);
      if (!s.values.empty() || !s.more) continue;
      // Everything that came has been read: read on.
      if (s.held) {
        s.held = false;
        s.request->transfer()->resume();
      }
      break;
    }
    ItemStream::Deliver deliver;
    {
      auto lock = s.control.lock();
      if (!s.deliver) {
        read_on = false;
        break;
      }
      deliver = std::exchange(s.deliver, nullptr);
      if (s.ready.empty()) s.ended = true;
    }
    std::optional<LlmStreamItem> item;
    if (!s.ready.empty()) {
      item = std::move(s.ready.front());
      s.ready.pop_front();
    }
    const bool end = !item;
    s.control.run_callback([&] { deliver(std::move(item)); });
    if (end) break;
  }
  s.pumping = false;
  return read_on;
}

void start_stream(const std::shared_ptr<detail::StreamState>& state) {
  detail::StreamState& s = *state;
  s.items.emplace(s.log.redactor());
  s.request.emplace(s.config, s.client, s.log);
  s.request->start(s.messages, s.tools, s.values);
  if (Transfer* transfer = s.request->transfer()) {
    s.control.attach(transfer);
    // The transfer holds the stream until its end.
    transfer->on_progress([state] {
      const bool read_on = pump(*state);
      if (!read_on) state->held = true;
      return read_on;
    });
  } else {
    s.more = false;
  }
  pump(s);
}

}  // namespace

class OpenAiApiClient final : public LlmProvider {
 public:
  explicit OpenAiApiClient(ProviderConfig config)
      : m_config(std::move(config)),
        m_client(HttpClient::with_bearer(m_config.api_key)),
        m_log(Redactor(m_config.api_key)) {}

  PendingCall list_models(ModelsDone done) override {
    return launch(std::move(done), [config = m_config, client = m_client, log = m_log](
                                       const std::shared_ptr<detail::CallState>& call,
                                       const std::shared_ptr<ModelsDone>& done) {
      fetch(client, {HttpMethod::get, config.base_url + "/models", {}}, call,
            [call, done, log](Response response) {
              auto result = list_from(response, log);
              call->control.run_callback([&] { (*done)(std::move(result)); });
            });
    });
  }

  PendingCall test_connection(ConnectionDone done) override {
    return launch(std::move(done), [config = m_config, client = m_client, log = m_log](
                                       const std::shared_ptr<detail::CallState>& call,
                                       const std::shared_ptr<ConnectionDone>& done) {
      auto answer = [call, done](ConnectionTest result) {
        call->control.run_callback([&] { (*done)(std::move(result)); });
      };
      auto request = connection_request(config);
      if (!request) return answer(std::move(request.error()));
      fetch(client, std::move(*request), call,
            [answer, log](Response response) { answer(connection_result(response, log)); });
    });
  }

  ItemStream call(std::vector<json::Value> messages,
                  std::optional<std::vector<Tool>> tools) override {
    m_log.info("Running call function for provider: " + m_config.provider +
               ", streaming: " + (m_config.stream ? "true" : "false"));
    auto state = std::make_shared<detail::StreamState>();
    state->config = m_config;
    state->client = m_client;
    state->log = m_log;
    state->messages = std::move(messages);
    state->tools = std::move(tools);
    return ItemStream(std::move(state));
  }

  PendingCall call_sync(std::vector<json::Value> messages, std::optional<std::vector<Tool>> tools,
                        SyncDone done) override {
    m_log.info("Running call_sync function for provider: " + m_config.provider);
    // A copy of this client that asks for the reply in one piece, with an HTTP client of its own.
    ProviderConfig config = m_config;
    config.stream = false;
    HttpClient client = HttpClient::with_bearer(config.api_key);
    auto state = std::make_shared<SyncState>();
    state->config = std::move(config);
    state->client = std::move(client);
    state->log = m_log;
    state->messages = std::move(messages);
    state->tools = std::move(tools);
    return launch(std::move(done), [state](const std::shared_ptr<detail::CallState>& call,
                                           const std::shared_ptr<SyncDone>& done) {
      SyncState& s = *state;
      s.request.emplace(s.config, s.client, s.log);
      s.request->start(s.messages, s.tools, s.values);
      auto finish_if_over = [state, call, done] {
        SyncState& s = *state;
        if (s.over || s.request->step(s.values)) return;
        s.over = true;
        call->control.detach();
        if (call->control.stopped()) return;
        std::expected<SyncReply, core::Error> result = sync_reply(s.values, s.log.redactor());
        call->control.run_callback([&] { (*done)(std::move(result)); });
      };
      if (Transfer* transfer = s.request->transfer()) {
        call->control.attach(transfer);
        // The transfer holds the call until its end.
        transfer->on_progress([finish_if_over] {
          finish_if_over();
          return true;
        });
      }
      finish_if_over();  // sends the request, or answers one that could not be made
    });
  }

  std::string unescape_newlines(std::string text) const override {
    return llm::unescape_newlines(std::move(text));
  }

  json::Value merge_tool_calls_by_name(const json::Value& chunk,
                                       std::optional<json::Value> accumulator) const override {
    return llm::merge_tool_calls_by_name(chunk, std::move(accumulator));
  }

  std::vector<StreamToolCall> merge_tool_call_deltas(
      const std::vector<json::Value>& chunks) const override {
    return llm::merge_tool_call_deltas(chunks);
  }

 private:
  struct SyncState : detail::ChatInput {
    std::optional<ChatCompletionRequest> request;
    std::vector<json::Value> values;
    bool over = false;
  };

  // Runs job(call, done) on the HTTP engine thread, where the call's transfer runs too.
  template <class Done, class Job>
  static PendingCall launch(Done done, Job job) {
    auto state = std::make_shared<detail::CallState>();
    auto shared_done = std::make_shared<Done>(std::move(done));
    core::http::shared_engine().post(
        [state, shared_done, job = std::move(job)]() mutable { job(state, shared_done); });
    return PendingCall(std::move(state));
  }

  static std::expected<std::vector<json::Value>, core::Error> list_from(const Response& response,
                                                                        const ClientLog& log) {
    const Redactor& redact = log.redactor();
    if (!response.status) {
      const std::string error = response.error.value_or("no response");
      log.error("Error listing models: " + error);
      return std::unexpected(core::Error{redact.text(error)});
    }
    if (*response.status != 200) {
      log.error("Error listing models: " + status_text(*response.status));
      return std::vector<json::Value>{};
    }
    if (response.error) {
      log.error("Error parsing models response: error reading response body: " + *response.error);
      return std::vector<json::Value>{};
    }
    auto document = json::parse(response.body);
    if (!document) {
      log.error("Error parsing models response: " + document.error().describe());
      return std::vector<json::Value>{};
    }
    const json::Value* data = document->find("data");
    if (data == nullptr || !data->is_array()) return std::vector<json::Value>{};
    std::vector<json::Value> models;
    for (json::Value& entry : data->expanded_array())
      models.push_back(json::sorted_value(std::move(entry)));
    return models;
  }

  // The minimal chat request, or the result when there is nothing to ask.
  static std::expected<HttpRequest, ConnectionTest> connection_request(
      const ProviderConfig& config) {
    if (config.api_key.empty()) return std::unexpected(ConnectionTest{false, "API key is empty"});
    if (!config.model) return std::unexpected(ConnectionTest{false, "No model specified"});
    json::Value body(json::Object{
        {"messages", json::Value(json::Array{json::Value(json::Object{
                         {"content", json::Value("hi")}, {"role", json::Value("user")}})})},
        {"model", json::Value(*config.model)},
        {"stream", json::Value(false)}});
    return HttpRequest{HttpMethod::post, config.base_url + "/chat/completions",
                       json::to_string(body)};
  }

  static ConnectionTest connection_result(const Response& r, const ClientLog& log) {
    const Response* response = &r;
    const Redactor& redact = log.redactor();
    if (!response->status)
      return ConnectionTest{false,
                            redact.text("Error: " + response->error.value_or("no response"))};
    const std::string status = "Status code: " + status_text(*response->status);
    if (*response->status < 200 || *response->status > 299) return ConnectionTest{false, status};
    if (response->error) {
      return ConnectionTest{
          false,
          redact.text("Error parsing response: error reading response body: " + *response->error)};
    }
    auto document = json::parse(response->body);
    if (!document)
      return ConnectionTest{false, "Error parsing response: " + document.error().describe()};
    const json::Value* message = document->is_object() ? first_message(*document) : nullptr;
    if (message != nullptr) return ConnectionTest{true, "Connection successful, message received."};
    return ConnectionTest{false, status};
  }

  static std::expected<SyncReply, core::Error> sync_reply(const std::vector<json::Value>& values,
                                                          const Redactor& redact) {
    SyncReply reply{{}, Usage{0, 0, 0}};
    for (const json::Value& v : values) {
      if (!v.is_object()) continue;
      if (const json::Value* error = v.find("error"))
        return std::unexpected(core::Error{error_report_text(*error, redact)});
      const json::Value* message = first_message(v);
      if (message != nullptr && message->is_object()) {
        const json::Value* content = message->find("content");
        if (content != nullptr && content->is_string()) reply.text = content->as_string();
      }
      if (const json::Value* usage = v.find("usage")) {
        if (auto read = read_usage(*usage)) reply.usage = *read;
      }
    }
    return reply;
  }

  ProviderConfig m_config;
  HttpClient m_client;
  ClientLog m_log;
};

// ---- handles ---------------------------------------------------------------------------------

ItemStream::ItemStream(std::shared_ptr<detail::StreamState> state) : m_state(std::move(state)) {}
ItemStream::ItemStream(ItemStream&& other) noexcept = default;
ItemStream& ItemStream::operator=(ItemStream&& other) noexcept {
  if (this != &other) {
    release();
    m_state = std::move(other.m_state);
  }
  return *this;
}
ItemStream::~ItemStream() {
  release();
}

void ItemStream::release() {
  if (!m_state) return;
  m_state->control.stop();
  m_state.reset();
}

void ItemStream::next(Deliver deliver) {
  if (!m_state) {
    deliver(std::nullopt);
    return;
  }
  detail::StreamState& s = *m_state;
  auto lock = s.control.lock();
  if (s.ended) {
    lock.unlock();
    deliver(std::nullopt);
    return;
  }
  s.deliver = std::move(deliver);
  const bool start = !s.started;
  s.started = true;
  lock.unlock();
  core::http::Engine& engine = core::http::shared_engine();
  if (start)
    engine.post([state = m_state] { start_stream(state); });
  else if (!engine.on_engine_thread() || !s.pumping)  // else the delivery under way goes on
    engine.post([state = m_state] { pump(*state); });
}

PendingCall::PendingCall(std::shared_ptr<detail::CallState> state) : m_state(std::move(state)) {}
PendingCall::PendingCall(PendingCall&& other) noexcept = default;
PendingCall& PendingCall::operator=(PendingCall&& other) noexcept {
  if (this != &other) {
    release();
    m_state = std::move(other.m_state);
  }
  return *this;
}
PendingCall::~PendingCall() {
  release();
}

void PendingCall::release() {
  if (!m_state) return;
  m_state->control.stop();
  m_state.reset();
}

// ---- construction ----------------------------------------------------------------------------

std::unique_ptr<LlmProvider> create_provider(ProviderConfig config) {
  config.provider = core::to_lower(config.provider);
  return std::make_unique<OpenAiApiClient>(std::move(config));
}

ProviderConfig chat_provider_config(ModelConfig config) {
  return ProviderConfig{
      .provider = std::move(config.provider),
      .api_key = std::move(config.api_key),
      .base_url = std::move(config.base_url),
      .model = std::move(config.model),
      .supports_function_calling = config.supports_function_calling,
      .stream = true,
      .temperature = config.temperature,
      .top_p = config.top_p,
      .frequency_penalty = config.frequency_penalty,
      .presence_penalty = config.presence_penalty,
      .max_tokens = config.max_tokens,
  };
}

ProviderConfig fixed_provider_config(std::string provider, std::string api_key,
                                     std::string base_url, std::optional<std::string> model,
                                     Streaming streaming) {
  return ProviderConfig{
      .provider = std::move(provider),
      .api_key = std::move(api_key),
      .base_url = std::move(base_url),
      .model = std::move(model),
      .supports_function_calling = false,
      .stream = streaming == Streaming::on,
      .temperature = 0.7f,
      .top_p = 1.0f,
      .frequency_penalty = 0.0f,
      .presence_penalty = 0.0f,
      .max_tokens = 0,
  };
}

}  // namespace velqo::gateway::llm
