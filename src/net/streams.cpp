// Streamed fetches: the response head as "stream-response", the body as "stream-chunk" texts as
// it arrives, and one final "stream-chunk" with `done` true that carries the outcome.
#include <utility>

#include "core/json_write.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "net/commands.hpp"
#include "platform/shell.hpp"

namespace velqo::net {
namespace {

constexpr std::string_view stream_accept = "text/event-stream, application/json, text/plain, */*";
constexpr std::string_view aborted = "Request aborted";
// The most handed to one chunk event.
constexpr std::size_t piece_limit = 64 * 1024;

std::string command_response(bool success, std::optional<std::string_view> error) {
  core::json::Writer w;
  w.begin_object().member("success", success).member("error", error).end_object();
  return std::move(w).take();
}

class Stream {
 public:
  Stream(platform::Events& events, std::string id) : m_events(events), m_id(std::move(id)) {}

  void chunk(std::string_view text) { emit_chunk(text, false, std::nullopt); }
  void end(const std::optional<std::string>& error) { emit_chunk("", true, error); }

  void response(const core::http::Head& head, const std::string& url) {
    core::json::Writer w;
    w.begin_object();
    w.member("stream_id", m_id);
    w.member("ok", head.status >= 200 && head.status <= 299);
    w.member("status", static_cast<std::uint16_t>(head.status));
    w.member("status_text", reason_phrase_or_unknown(head.status));
    w.key("headers");
    write_headers(w, collect_response_headers(head.headers));
    w.member("url", url);
    w.end_object();
    // A page that cannot be reached does not stop the stream.
    (void)m_events.emit("stream-response", std::move(w).take());
  }

 private:
  void emit_chunk(std::string_view text, bool done, const std::optional<std::string>& error) {
    core::json::Writer w;
    w.begin_object();
    w.member("stream_id", m_id);
    w.member("chunk", text);
    w.member("done", done);
    w.member("error", error);
    w.end_object();
    (void)m_events.emit("stream-chunk", std::move(w).take());
  }

  platform::Events& m_events;
  std::string m_id;
};

// The text of the pieces so far that is whole: a character split between two pieces waits for
// the rest of it in `carry`. Nothing when the bytes are not UTF-8, which are dropped.
std::optional<std::string> whole_text(std::string& carry, std::string_view piece) {
  std::string text = std::move(carry);
  carry.clear();
  text.append(piece);
  const std::optional<core::utf8::Error> fault = core::utf8::check(text);
  if (!fault) return text;
  if (fault->error_len) return std::nullopt;
  carry = text.substr(fault->valid_up_to);
  text.resize(fault->valid_up_to);
  return text;
}

// The stream up to its end: what the final chunk carries (nothing for a body read to its end).
std::optional<std::string> run_stream(Stream& stream, const std::string& url,
                                      core::http::Request request,
                                      const std::shared_ptr<Cancel>& cancel) {
  if (cancel->raised()) return std::string(aborted);
  auto response = send(std::move(request), cancel);
  if (!response) {
    if (cancel->raised()) return std::string(aborted);
    return "Request failed: " + response.error();
  }
  const core::http::Head& head = response->head();
  stream.response(head, url);
  if (head.status < 200 || head.status > 299)
    return "HTTP " + std::to_string(head.status) + ": " +
           std::string(reason_phrase_or_unknown(head.status));
  std::string carry;
  for (;;) {
    std::string piece;
    auto more = response->exchange().read(piece, piece_limit);
    if (more && !*more) return std::nullopt;
    if (cancel->raised()) return std::string(aborted);
    if (!more) return "Stream error: " + more.error().text;
    if (auto text = whole_text(carry, piece); text && !text->empty()) stream.chunk(*text);
  }
}

}  // namespace

Answer net_stream_fetch(const Services& services, Streams& streams, std::string stream_id,
                        std::string url, std::optional<FetchOptions> options) {
  const FetchOptions settings = options.value_or(default_fetch_options());
  auto cancel = std::make_shared<Cancel>();
  streams.add(stream_id, cancel);
  core::http::Request request = build_fetch_request(
      url, {{"User-Agent", std::string(fetch_user_agent)}, {"Accept", std::string(stream_accept)}},
      settings, stream_default_timeout);
  services.runtime.spawn_blocking([&events = services.events, &streams, id = std::move(stream_id),
                                   url = std::move(url), request = std::move(request),
                                   cancel]() mutable {
    Stream stream(events, id);
    const std::optional<std::string> error = run_stream(stream, url, std::move(request), cancel);
    // Gone from the list before the page hears the end.
    streams.remove_own(id, cancel);
    stream.end(error);
  });
  return command_response(true, std::nullopt);
}

Answer net_abort_stream(Streams& streams, std::string stream_id) {
  if (streams.abort(stream_id)) return command_response(true, std::nullopt);
  return command_response(false, "Stream not found");
}

Answer net_list_streams(Streams& streams) {
  core::json::Writer w;
  w.begin_object();
  w.member("success", true);
  w.member("streams", streams.ids());
  w.member("error", std::optional<std::string_view>());
  w.end_object();
  return std::move(w).take();
}

Answer net_cleanup_streams(Streams& streams) {
  streams.abort_all();
  return command_response(true, std::nullopt);
}

}  // namespace velqo::net
