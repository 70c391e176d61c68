#include "gateway/llm/transfer.hpp"

#include <cctype>
#include <utility>

#include <condition_variable>
#include <mutex>

#include "core/http/engine.hpp"

namespace velqo::gateway::llm {

namespace {

bool is_header_value(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The URL's scheme must be http or https; file: and every other scheme is refused before
// anything is sent, whatever libcurl itself would allow.
std::optional<std::string> refuse_url(std::string_view url) {
  const std::size_t colon = url.find(':');
  bool named = colon != std::string_view::npos && colon > 0 &&
               std::isalpha(static_cast<unsigned char>(url[0]));
  for (std::size_t i = 0; named && i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    named = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  if (!named) return "URL without a scheme (only http and https are allowed)";
  const std::string_view scheme = url.substr(0, colon);
  if (iequals(scheme, "http") || iequals(scheme, "https")) return std::nullopt;
  return "unsupported URL scheme `" + std::string(scheme) + "` (only http and https are allowed)";
}

}  // namespace

HttpClient HttpClient::with_bearer(std::string_view api_key) {
  HttpClient client;
  std::string value = "Bearer " + std::string(api_key);
  if (is_header_value(value)) client.m_authorization = std::move(value);
  return client;
}

struct Transfer::Core final : core::http::Handler {
  core::http::Request request;
  // The sink and the callback belong to the engine thread once the request is sent.
  TransferSink* sink = nullptr;
  Progress progress;
  std::atomic<bool> stopped{false};
  std::atomic<bool> ended{false};
  bool started = false;
  std::mutex mutex;  // guards handle
  core::http::Transfer handle;

  bool moved() {
    if (!progress) return true;
    return progress();
  }

  void on_head(core::http::Head head) override {
    if (stopped || sink == nullptr) return;
    sink->on_head(static_cast<unsigned>(head.status));
    (void)moved();
  }

  core::http::Flow on_body(std::string_view piece) override {
    if (stopped || sink == nullptr) return core::http::Flow::more;
    sink->on_body(piece);
    return moved() ? core::http::Flow::more : core::http::Flow::pause;
  }

  void on_end(std::expected<void, core::http::Failure> result) override {
    ended = true;
    // Stopped by its owner, who has gone away: the abort is no failure to report or log.
    if (!stopped && sink != nullptr) {
      if (result)
        sink->on_end(std::nullopt);
      else if (result.error().kind != core::http::Failure::Kind::cancelled)
        sink->on_end(std::move(result.error().text));
    }
    // The callback often holds what owns this transfer: it goes once it has run.
    Progress last = std::move(progress);
    progress = nullptr;
    if (last) (void)last();
  }
};

Transfer::Transfer(std::shared_ptr<Core> core) : m_core(std::move(core)) {}

Transfer::~Transfer() {
  stop();
  core::http::Engine& engine = core::http::shared_engine();
  if (engine.on_engine_thread()) {
    m_core->sink = nullptr;
    m_core->progress = nullptr;
    return;
  }
  if (!m_core->started || m_core->ended) return;
  // The engine takes the stop before anything posted after it: once this has run, the sink
  // hears nothing more.
  std::mutex mutex;
  std::condition_variable done;
  bool passed = false;
  engine.post([&] {
    std::lock_guard lock(mutex);
    passed = true;
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return passed; });
}

std::expected<std::unique_ptr<Transfer>, std::string> Transfer::open(const HttpClient& client,
                                                                     HttpRequest request,
                                                                     TransferSink& sink) {
  if (auto refused = refuse_url(request.url)) return std::unexpected(std::move(*refused));
  auto core = std::make_shared<Core>();
  core->sink = &sink;
  core::http::Request& r = core->request;
  r.url = std::move(request.url);
  // An empty value still sends the header, empty.
  r.headers.emplace_back("Authorization", client.authorization());
  if (request.method == HttpMethod::post) {
    r.method = "POST";
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(request.json_body);
  }
  r.max_redirects = 10;
  r.too_many = core::http::TooManyRedirects::fail;
  return std::unique_ptr<Transfer>(new Transfer(std::move(core)));
}

void Transfer::on_progress(Progress progress) {
  m_core->progress = std::move(progress);
}

bool Transfer::step() {
  Core& c = *m_core;
  if (c.stopped) return false;
  if (c.started) return !c.ended;
  c.started = true;
  auto started = core::http::shared_engine().start(c.request, m_core);
  if (!started) {
    c.ended = true;
    c.sink->on_end(std::move(started.error()));
    return false;
  }
  std::lock_guard lock(c.mutex);
  c.handle = std::move(*started);
  if (c.stopped) c.handle.cancel();
  return true;
}

void Transfer::resume() {
  std::lock_guard lock(m_core->mutex);
  m_core->handle.resume();
}

void Transfer::stop() {
  m_core->stopped = true;
  std::lock_guard lock(m_core->mutex);
  m_core->handle.cancel();
}

void TransferControl::stop() {
  std::unique_lock lock(m_mutex);
  m_stopped = true;
  if (m_transfer != nullptr) m_transfer->stop();
  m_changed.notify_all();
  if (m_callback_thread == std::this_thread::get_id()) return;
  m_changed.wait(lock, [&] { return m_callback_thread == std::thread::id{}; });
}

void TransferControl::attach(Transfer* transfer) {
  std::lock_guard lock(m_mutex);
  m_transfer = transfer;
  if (m_stopped && transfer != nullptr) transfer->stop();
}

void TransferControl::detach() {
  std::lock_guard lock(m_mutex);
  m_transfer = nullptr;
}

}  // namespace velqo::gateway::llm
