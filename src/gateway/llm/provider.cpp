#include "gateway/llm/provider.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <deque>
#include <system_error>
#include <utility>

#include "core/json_write.hpp"
#include "gateway/llm/chat_request.hpp"
#include "gateway/llm/client_log.hpp"
#include "gateway/llm/generic_json.hpp"
#include "gateway/llm/http_status.hpp"
#include "gateway/llm/transfer.hpp"

namespace velqo::gateway::llm {

namespace json = core::json;

namespace detail {

struct StreamState {
  ProviderConfig config;
  HttpClient client;
  ClientLog log;
  std::vector<json::Value> messages;
  std::optional<std::vector<Tool>> tools;
  TransferControl control;
  // Guarded by the control's lock.
  ItemStream::Deliver deliver;
  bool started = false;
  bool ended = false;
};

struct CallState {
  TransferControl control;
};

}  // namespace detail

namespace {

// Clears the control's transfer before the transfer goes away.
class AttachedTransfer {
 public:
  AttachedTransfer(TransferControl& control, Transfer* transfer) : m_control(control) {
    m_control.attach(transfer);
  }
  ~AttachedTransfer() { m_control.detach(); }
  AttachedTransfer(const AttachedTransfer&) = delete;
  AttachedTransfer& operator=(const AttachedTransfer&) = delete;

 private:
  TransferControl& m_control;
};

std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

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

// nullopt when stopped before the end.
std::optional<Response> fetch(const HttpClient& client, HttpRequest request,
                              TransferControl& control) {
  BufferedSink sink;
  auto transfer = Transfer::open(client, std::move(request), sink);
  if (!transfer) {
    sink.response.error = std::move(transfer.error());
    return std::move(sink.response);
  }
  {
    AttachedTransfer attached(control, transfer->get());
    run_transfer(**transfer, control);
  }
  if (control.stopped()) return std::nullopt;
  return std::move(sink.response);
}

// The first choice's "message" member, or nullptr.
const json::Value* first_message(const json::Value& reply) {
  const json::Value* choices = reply.find("choices");
  if (choices == nullptr || choices->kind() != json::Kind::array || choices->as_array().empty())
    return nullptr;
  return choices->as_array().front().find("message");
}

void run_stream(detail::StreamState& s) {
  std::deque<LlmStreamItem> ready;
  StreamItemReader items(s.log.redactor());
  ChatCompletionRequest request(s.config, s.client, s.log);
  std::vector<json::Value> values;
  request.start(s.messages, s.tools, values);
  AttachedTransfer attached(s.control, request.transfer());
  bool more = request.transfer() != nullptr;
  bool items_over = false;
  for (;;) {
    for (const json::Value& v : values) items.take(v, ready);
    values.clear();
    if (!more && !items_over) {
      items.finish(ready);
      items_over = true;
    }
    // Hand over what is ready, one item per request for one, before reading on.
    while (!ready.empty() || items_over) {
      ItemStream::Deliver deliver;
      {
        auto lock = s.control.lock();
        if (!s.control.wait_until(lock, [&] { return static_cast<bool>(s.deliver); })) return;
        deliver = std::exchange(s.deliver, nullptr);
        if (ready.empty()) s.ended = true;
      }
      std::optional<LlmStreamItem> item;
      if (!ready.empty()) {
        item = std::move(ready.front());
        ready.pop_front();
      }
      const bool end = !item;
      s.control.run_callback([&] { deliver(std::move(item)); });
      if (end) return;
    }
    if (s.control.stopped()) return;
    more = request.step(values);
  }
}

}  // namespace

class OpenAiApiClient final : public LlmProvider {
 public:
  explicit OpenAiApiClient(ProviderConfig config)
      : m_config(std::move(config)),
        m_client(HttpClient::with_bearer(m_config.api_key)),
        m_log(Redactor(m_config.api_key)) {}

  PendingCall list_models(ModelsDone done) override {
    return launch(
        std::move(done),
        [config = m_config, client = m_client, log = m_log](TransferControl& control,
                                                            ModelsDone& done) {
          auto response =
              fetch(client, {HttpMethod::get, config.base_url + "/models", {}}, control);
          if (!response) return;
          auto result = list_from(*response, log);
          control.run_callback([&] { done(std::move(result)); });
        },
        [](ModelsDone& done, const std::string& error) {
          done(std::unexpected(core::Error{error}));
        });
  }

  PendingCall test_connection(ConnectionDone done) override {
    return launch(
        std::move(done),
        [config = m_config, client = m_client, log = m_log](TransferControl& control,
                                                            ConnectionDone& done) {
          std::optional<ConnectionTest> result = connection_test(config, client, log, control);
          if (!result) return;
          control.run_callback([&] { done(std::move(*result)); });
        },
        [](ConnectionDone& done, const std::string& error) {
          done(ConnectionTest{false, "Error: " + error});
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
    return launch(
        std::move(done),
        [config = std::move(config), client = std::move(client), log = m_log,
         messages = std::move(messages),
         tools = std::move(tools)](TransferControl& control, SyncDone& done) {
          ChatCompletionRequest request(config, client, log);
          std::vector<json::Value> values;
          request.start(messages, tools, values);
          {
            AttachedTransfer attached(control, request.transfer());
            while (!control.stopped() && request.step(values)) {
            }
          }
          if (control.stopped()) return;
          std::expected<SyncReply, core::Error> result = sync_reply(values, log.redactor());
          control.run_callback([&] { done(std::move(result)); });
        },
        [](SyncDone& done, const std::string& error) {
          done(std::unexpected(core::Error{json::quote("Request error: " + error)}));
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
  // Runs job(control, done) on a thread of its own. When no thread can be started, `fail`
  // reports that through `done`, on the calling thread.
  template <class Done, class Job, class Fail>
  static PendingCall launch(Done done, Job job, Fail fail) {
    auto state = std::make_shared<detail::CallState>();
    auto shared_done = std::make_shared<Done>(std::move(done));
    try {
      std::thread([state, shared_done, job = std::move(job)]() mutable {
        job(state->control, *shared_done);
      }).detach();
    } catch (const std::system_error& e) {
      fail(*shared_done, std::string("cannot start the request: ") + e.what());
    }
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
      models.push_back(sorted_value(std::move(entry)));
    return models;
  }

  static std::optional<ConnectionTest> connection_test(const ProviderConfig& config,
                                                       const HttpClient& client,
                                                       const ClientLog& log,
                                                       TransferControl& control) {
    if (config.api_key.empty()) return ConnectionTest{false, "API key is empty"};
    if (!config.model) return ConnectionTest{false, "No model specified"};
    json::Value body(json::Object{
        {"messages", json::Value(json::Array{json::Value(json::Object{
                         {"content", json::Value("hi")}, {"role", json::Value("user")}})})},
        {"model", json::Value(*config.model)},
        {"stream", json::Value(false)}});
    auto response = fetch(
        client, {HttpMethod::post, config.base_url + "/chat/completions", json::to_string(body)},
        control);
    if (!response) return std::nullopt;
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
  if (!s.started) {
    s.started = true;
    try {
      std::thread([state = m_state] { run_stream(*state); }).detach();
    } catch (const std::system_error& e) {
      // Without a thread the request cannot be made; the consumer hears why, then the end.
      s.ended = true;
      Deliver failed = std::exchange(s.deliver, nullptr);
      lock.unlock();
      LlmStreamItem item;
      item.error = json::quote("Request error: cannot start the request: " + std::string(e.what()));
      failed(std::move(item));
      return;
    }
  }
  s.control.notify();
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
  config.provider = lower_case(config.provider);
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
