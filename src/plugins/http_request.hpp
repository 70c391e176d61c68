// One request of the HTTP plugin, on the program's HTTP engine: created by "fetch", sent by
// "fetch_send" (which returns once the head of the final response is in), its body streamed by
// "fetch_read_body". The engine reads the body only a bounded piece ahead of the reader, so an
// unread body waits on the network and not in memory. cancel() may come from any thread and ends
// a step that waits on the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/url.hpp"
#include "core/guarded.hpp"
#include "core/http/exchange.hpp"
#include "core/json.hpp"

namespace velqo::plugins::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RequestSpec {
  std::string method;
  config::Url url;
  HeaderList headers{};
  std::optional<core::json::Bytes> body{};
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // Redirects followed at most; a redirect beyond them is the response.
  std::uint32_t max_redirections = 20;
};

struct ResponseHead {
  long status = 0;
  std::string status_text;
  // The URL of the final response, without its fragment.
  std::string url;
  HeaderList headers;
};

// Checks one URL against the scope of the call: the URL to fetch, or the refusal text.
using UrlCheck = std::function<std::expected<config::Url, std::string>(std::string_view)>;

// Receives one piece of the body; an error ends the transfer with that text.
using BodySink = std::function<std::expected<void, std::string>(core::json::Bytes)>;

// The largest piece handed to a BodySink.
inline constexpr std::size_t body_chunk_size = 64 * 1024;

// The text with which a cancelled request fails.
inline constexpr std::string_view cancelled_text = "request cancelled";

// A method is an HTTP token; names are tokens and values hold no CR, LF or NUL.
[[nodiscard]] std::expected<void, std::string> check_method(std::string_view method);
[[nodiscard]] std::expected<void, std::string> check_header(std::string_view name,
                                                            std::string_view value);

class Request {
 public:
  explicit Request(RequestSpec spec);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Sends the request and follows redirects, every URL checked first; once.
  [[nodiscard]] std::expected<ResponseHead, std::string> send(const UrlCheck& check);
  // Streams the body of the response that send() returned, then returns; once.
  [[nodiscard]] std::expected<void, std::string> read_body(const BodySink& sink);
  // Ends the request; a step under way fails with cancelled_text. Any thread.
  void cancel();
  // Whether the request is over (sent and failed, or its body read to the end or not).
  [[nodiscard]] bool ended();

 private:
  enum class Stage : std::uint8_t { created, sending, sent, reading, ended };

  [[nodiscard]] std::expected<void, std::string> enter(Stage from, Stage to,
                                                       std::string_view refusal);
  [[nodiscard]] std::expected<ResponseHead, std::string> start(const UrlCheck& check);

  struct Progress {
    Stage stage = Stage::created;
    bool cancelled = false;
    // Set once while sending; the step under way then uses it without the lock, cancel() with.
    std::unique_ptr<core::http::Exchange> exchange;
  };

  RequestSpec m_spec;
  core::Guarded<Progress> m_progress;
};

}  // namespace velqo::plugins::http
