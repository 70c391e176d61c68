#include "mcp/sse_transport.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "config/url.hpp"
#include "core/http/exchange.hpp"
#include "core/http/line_reader.hpp"

namespace velqo::mcp {

namespace http = core::http;
using namespace std::chrono_literals;

namespace {

std::string origin_of(const config::Url& url) {
  std::string origin = url.scheme() + "://" + url.host().value_or("");
  if (url.port()) origin += ":" + std::to_string(*url.port());
  return origin;
}

// An event stream may stay quiet for as long as the server has nothing to say.
constexpr auto kStreamIdle = std::chrono::hours(24);

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                  1ms);
}

class SseTransport final : public Transport {
 public:
  SseTransport(std::unique_ptr<http::Exchange> stream, std::string stream_url)
      : m_stream(std::move(stream)), m_stream_url(std::move(stream_url)) {
    m_reader = std::thread([this] { read_loop(); });
  }

  ~SseTransport() override { close(); }

  // The endpoint, or why the stream ended before it came.
  std::expected<void, std::string> wait_for_endpoint(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return m_endpoint || m_ended; });
    if (m_endpoint) return {};
    if (m_ended) return std::unexpected(*m_ended);
    return std::unexpected("no endpoint event within " + std::to_string(timeout.count()) + " ms");
  }

  void start(OnMessage on_message, OnClosed on_closed) override {
    {
      const std::scoped_lock lock(m_mutex);
      m_on_message = std::move(on_message);
      m_on_closed = std::move(on_closed);
      m_started = true;
    }
    m_changed.notify_all();
  }

  std::expected<void, std::string> send(std::string_view message,
                                        Clock::time_point deadline) override {
    std::string endpoint;
    {
      const std::scoped_lock lock(m_mutex);
      if (m_closing) return std::unexpected("the session was stopped");
      endpoint = *m_endpoint;
    }
    http::Request request{.method = "POST",
                          .url = std::move(endpoint),
                          .headers = {{"Content-Type", "application/json"}},
                          .body = std::string(message)};
    request.timeout = left_until(deadline);
    request.connect_timeout = std::min<std::chrono::milliseconds>(*request.timeout, 30s);
    auto exchange = http::Exchange::start(http::shared_engine(), std::move(request));
    if (!exchange) return std::unexpected(exchange.error());
    auto head = (*exchange)->head();
    if (!head) return std::unexpected(head.error().text);
    std::string body;
    for (;;) {
      auto more = (*exchange)->read(body, http::Exchange::default_read_ahead);
      if (!more) return std::unexpected(more.error().text);
      if (!*more) break;
      if (body.size() > 65536) body.clear();
    }
    if (head->status < 200 || head->status > 299) {
      return std::unexpected("the server answered the message with HTTP " +
                             std::to_string(head->status) +
                             (body.empty() ? std::string() : ": " + body.substr(0, 200)));
    }
    return {};
  }

  void close() override {
    std::call_once(m_closed, [this] {
      {
        const std::scoped_lock lock(m_mutex);
        m_closing = true;
      }
      m_changed.notify_all();
      m_stream->cancel();
      if (m_reader.joinable()) m_reader.join();
    });
  }

 private:
  void read_loop() {
    http::LineReader lines;
    SseEventReader events;
    auto on_event = [&](const SseEvent& event) { handle(event); };
    auto on_line = [&](std::string_view line, http::LineReader::End) {
      events.line(line, on_event);
    };
    std::string piece;
    std::string reason = "the server closed the event stream";
    auto head = m_stream->head();
    if (!head) {
      reason = head.error().text;
    } else if (head->status != 200) {
      reason = "the server answered the event stream with HTTP " + std::to_string(head->status);
    } else {
      // Relative endpoints are read against where the stream was really found.
      m_stream_url = head->url;
    }
    for (bool reading = head && head->status == 200; reading;) {
      piece.clear();
      auto more = m_stream->read(piece, http::Exchange::default_read_ahead);
      if (!more) {
        reason = more.error().kind == http::Failure::Kind::cancelled
                     ? "the session was stopped"
                     : "the event stream broke off: " + more.error().text;
        break;
      }
      reading = *more;
      lines.feed(piece, on_line);
    }
    lines.finish(on_line);
    OnClosed on_closed;
    {
      const std::scoped_lock lock(m_mutex);
      m_ended = reason;
      if (m_started) on_closed = m_on_closed;
    }
    m_changed.notify_all();
    if (on_closed) on_closed(std::move(reason));
  }

  void handle(const SseEvent& event) {
    if (event.type == "endpoint") {
      auto resolved = resolve_endpoint(m_stream_url, event.data);
      {
        const std::scoped_lock lock(m_mutex);
        if (m_endpoint) return;
        if (!resolved) {
          m_ended = "unusable endpoint event: " + resolved.error();
        } else {
          m_endpoint = std::move(*resolved);
        }
      }
      m_changed.notify_all();
      return;
    }
    if (event.type != "message") return;
    // Messages wait for the session to take them, in the order they came.
    OnMessage on_message;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [&] { return m_started || m_closing; });
      if (m_closing) return;
      on_message = m_on_message;
    }
    on_message(event.data);
  }

  std::unique_ptr<http::Exchange> m_stream;
  std::string m_stream_url;  // the reader's own
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<std::string> m_endpoint;
  std::optional<std::string> m_ended;
  bool m_started = false;
  bool m_closing = false;
  OnMessage m_on_message;
  OnClosed m_on_closed;
  std::thread m_reader;
  std::once_flag m_closed;
};

}  // namespace

std::expected<std::string, std::string> resolve_endpoint(std::string_view stream_url,
                                                         std::string_view endpoint) {
  const std::optional<config::Url> base = config::Url::parse(stream_url);
  if (!base) return std::unexpected("the stream's URL does not parse");
  std::string candidate;
  if (config::Url::parse(endpoint)) {
    candidate = std::string(endpoint);
  } else if (endpoint.starts_with("//")) {
    candidate = base->scheme() + ":" + std::string(endpoint);
  } else if (endpoint.starts_with("/")) {
    candidate = origin_of(*base) + std::string(endpoint);
  } else {
    std::string path = base->path();
    path.erase(path.rfind('/') + 1);
    candidate = origin_of(*base) + path + std::string(endpoint);
  }
  const std::optional<config::Url> resolved = config::Url::parse(candidate);
  if (!resolved) return std::unexpected("\"" + std::string(endpoint) + "\" is no URL");
  if (origin_of(*resolved) != origin_of(*base)) {
    return std::unexpected("\"" + resolved->href() + "\" is not on the origin of the stream, " +
                           origin_of(*base));
  }
  return resolved->href();
}

std::expected<std::unique_ptr<Transport>, std::string> open_sse_transport(
    const std::string& url, std::chrono::milliseconds timeout) {
  http::Request request{
      .method = "GET",
      .url = url,
      .headers = {{"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}}};
  request.connect_timeout = timeout;
  request.stall_timeout = kStreamIdle;
  auto stream = http::Exchange::start(http::shared_engine(), std::move(request));
  if (!stream) return std::unexpected(stream.error());
  auto transport = std::make_unique<SseTransport>(std::move(*stream), url);
  if (auto endpoint = transport->wait_for_endpoint(timeout); !endpoint)
    return std::unexpected(endpoint.error());
  return transport;
}

}  // namespace velqo::mcp
