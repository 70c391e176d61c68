// The program's one HTTP client engine: every outgoing HTTP(S) request runs on it. One thread
// drives a libcurl multi handle for all requests in flight, so the thread count stays the same
// however many there are, and the requests share its connection cache, its DNS answers and its
// certificate store (the CA bundle is read once, not once per TLS connection).
//
// Requests are started, resumed and cancelled from any thread; what happens to a request is
// reported to its Handler on the engine thread: redirects before they are followed, at most one
// head (the final response's), body pieces in order, then exactly one end. Handlers run on the
// engine thread that every request shares, so they must not block: hand work to another thread.
//
// Every request speaks http or https only (redirects included), verifies TLS peers against the
// CA bundle, sends no "Expect:" and no form content type of its own, sets TCP_NODELAY, and is
// bounded by a connect limit and a stall limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velqo::core::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Protocols : std::uint8_t { http_and_https, https_only };

// What the engine does with a redirect past Request::max_redirects.
enum class TooManyRedirects : std::uint8_t { respond, fail };

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent as given (a header with an empty value is sent empty); refused when a name is not an
  // HTTP token or a value holds CR, LF or NUL.
  Headers headers{};
  // Sent with its length; POST, PUT and PATCH send an empty body when there is none.
  std::optional<std::string> body{};
  Protocols protocols = Protocols::http_and_https;
  // Redirects the engine follows, each one passed to Handler::on_redirect first. With 0 and
  // TooManyRedirects::fail, any redirect fails the request.
  std::uint32_t max_redirects = 0;
  TooManyRedirects too_many = TooManyRedirects::respond;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // Ends a transfer that receives nothing for this long (a paused transfer is not stalled).
  std::chrono::milliseconds stall_timeout = std::chrono::minutes(5);
  // The whole transfer, all hops together, when set; a limit already spent (0 included) fails
  // the request before it is sent.
  std::optional<std::chrono::milliseconds> timeout{};
  std::string user_agent{};
  // The largest body piece libcurl hands over at once; 0 for its default.
  std::size_t buffer_size = 0;
  // The URL's path is sent as it stands (already in the form its caller judged).
  bool path_as_is = false;
};

struct Head {
  long status = 0;
  std::string reason;
  // The URL this response answered (the last hop's).
  std::string url;
  Headers headers;
  std::optional<std::uint64_t> content_length;
};

enum class Flow : bool { more, pause };

struct Failure {
  enum class Kind : std::uint8_t { cancelled, refused, transfer };
  Kind kind = Kind::transfer;
  // libcurl's error text for a failed transfer; the caller's for a refused redirect.
  std::string text;
};

class Handler {
 public:
  virtual ~Handler() = default;

  // Before a redirect to `target` (resolved against the hop it came from) is followed: the URL
  // to request instead, or a refusal text, which ends the request with a refused failure and
  // sends nothing to the target. The default follows every redirect.
  [[nodiscard]] virtual std::expected<std::string, std::string> on_redirect(
      long status, std::string_view target);
  virtual void on_head(Head head) = 0;
  // A piece of the body, taken by the handler. Flow::pause holds the body from here on: the
  // transfer reads no further until Transfer::resume().
  [[nodiscard]] virtual Flow on_body(std::string_view piece) = 0;
  // Exactly once, last: a completed transfer, or why it failed or was cancelled.
  virtual void on_end(std::expected<void, Failure> result) = 0;
};

class Engine;
struct Job;

// A started request. Copies refer to the same request; all of it is safe from any thread.
class Transfer {
 public:
  Transfer() = default;

  // Continues a body held by Flow::pause.
  void resume() const;
  // Ends the request at once: no head or body callback starts after this returns, and the
  // handler hears a cancelled end (unless it has had its end already).
  void cancel() const;
  [[nodiscard]] explicit operator bool() const { return static_cast<bool>(m_job); }

 private:
  friend class Engine;
  explicit Transfer(std::shared_ptr<Job> job) : m_job(std::move(job)) {}
  std::shared_ptr<Job> m_job;
};

// `location` resolved against `base` as requests read URLs (the way a redirect is followed);
// nothing when either does not parse.
[[nodiscard]] std::optional<std::string> resolve_url(const std::string& base,
                                                     const std::string& location);

// An HTTP token (RFC 9110): what header names, methods and media types are made of.
[[nodiscard]] bool is_token(std::string_view text);

// A header name that is not an HTTP token, or a value that would split the request: the refusal
// text.
[[nodiscard]] std::expected<void, std::string> check_header(std::string_view name,
                                                            std::string_view value);

class Engine {
 public:
  struct Options {
    // The CA bundle that TLS peers are checked against; empty for the system's.
    std::string ca_bundle;
  };

  explicit Engine(Options options = {});
  // Cancels what is still in flight (each handler hears its end) and stops the thread.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Queues the request; a URL that is not http(s) or a header that would split the request is
  // refused here, before any connection.
  [[nodiscard]] std::expected<Transfer, std::string> start(Request request,
                                                           std::shared_ptr<Handler> handler);
  // Runs fn on the engine thread, after what is queued before it.
  void post(std::move_only_function<void()> fn);
  [[nodiscard]] bool on_engine_thread() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

// The engine every part of the program uses, started on first use and kept until the process
// ends (threads still running at exit may use it).
[[nodiscard]] Engine& shared_engine();
// The shared engine's options; only before its first use (a benchmark's own CA bundle).
void configure_shared_engine(Engine::Options options);

}  // namespace velqo::core::http
