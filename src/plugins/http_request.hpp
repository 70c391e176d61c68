// One request of the HTTP plugin, on libcurl: created by "fetch", sent by "fetch_send" (which
// returns once the head of the final response is in), its body streamed by "fetch_read_body".
// Whoever runs a step drives the transfer on their own thread; between the steps nothing reads
// the socket, so an unread body waits on the network and not in memory. cancel() may come from
// any thread and ends a step that waits on the network.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/url.hpp"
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
  struct Curl;
  enum class Stage : std::uint8_t { created, sending, sent, reading, ended };

  [[nodiscard]] std::expected<void, std::string> enter(Stage from, Stage to,
                                                       std::string_view refusal);
  [[nodiscard]] std::expected<void, std::string> start_hop();
  // Drives the transfer until `reached()` holds or the transfer ends.
  template <class Reached>
  [[nodiscard]] std::expected<void, std::string> drive(Reached&& reached);
  [[nodiscard]] std::string transfer_error() const;
  [[nodiscard]] std::expected<void, std::string> follow(std::string_view location,
                                                        const UrlCheck& check);
  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t body_callback(char* data, std::size_t size, std::size_t count, void* self);
  void on_header_line(std::string_view line);
  std::size_t on_body(const char* data, std::size_t size);
  [[nodiscard]] std::expected<void, std::string> flush();

  RequestSpec m_spec;
  std::unique_ptr<Curl> m_curl;
  std::mutex m_stage_mutex;
  Stage m_stage = Stage::created;
  std::atomic<bool> m_cancelled{false};

  // The response being read (of the current hop).
  ResponseHead m_head;
  bool m_head_done = false;
  bool m_finished = false;
  int m_result = 0;  // CURLcode of the ended transfer
  const BodySink* m_sink = nullptr;
  core::json::Bytes m_chunk;
  std::optional<std::string> m_sink_error;
};

}  // namespace velqo::plugins::http
