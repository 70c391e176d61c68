// HTTP transfers to a model provider, on the program's HTTP engine. The engine's thread moves
// every transfer and runs the callbacks; a transfer can be held, resumed or stopped from any
// thread. Only http and https are spoken, redirects included, and TLS peers are always verified
// against the system's certificate authorities.
#pragma once

#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace velqo::gateway::llm {

// The provider's HTTP client: the default headers that every request carries. The key lives
// only in the "Authorization" value.
class HttpClient {
 public:
  // "Bearer " + key; a value that is not a valid header value (a control character other than
  // tab, or DEL) is sent empty instead.
  [[nodiscard]] static HttpClient with_bearer(std::string_view api_key);

  [[nodiscard]] const std::string& authorization() const { return m_authorization; }

 private:
  std::string m_authorization;
};

enum class HttpMethod : std::uint8_t { get, post };

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  std::string json_body;  // sent with "Content-Type: application/json" on a POST
};

// What a transfer reports, on the HTTP engine's thread: at most one head (the final response's
// status, once its header block is complete), body pieces in arrival order, then one end (none
// when stop() cut the transfer short).
class TransferSink {
 public:
  virtual void on_head(unsigned status) = 0;
  virtual void on_body(std::string_view piece) = 0;
  // The HTTP client's error text when the transfer failed, nullopt when it completed.
  virtual void on_end(std::optional<std::string> error) = 0;

 protected:
  ~TransferSink() = default;
};

// One provider request on the program's HTTP engine (core/http). Nothing waits: the engine moves
// the transfer and tells the sink, and then the progress callback, what came.
class Transfer {
 public:
  // Runs on the engine thread after each head, body piece or end the sink has had (and after a
  // stop). Returns whether to read on; false holds the body until resume().
  using Progress = std::function<bool()>;

  // Prepares the request; nothing is sent before the first step(). A URL whose scheme is not
  // http or https is refused here with the error text.
  [[nodiscard]] static std::expected<std::unique_ptr<Transfer>, std::string> open(
      const HttpClient& client, HttpRequest request, TransferSink& sink);
  // Stops the transfer; off the engine thread, waits until the sink can hear nothing more.
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Before the first step().
  void on_progress(Progress progress);
  // Sends the request on the first call; never waits. Returns false once the sink has had its
  // end, or the transfer was stopped.
  [[nodiscard]] bool step();
  // From any thread: continues a body held by the progress callback.
  void resume();
  // From any thread: the transfer is aborted; the sink hears no end.
  void stop();

  struct Core;

 private:
  explicit Transfer(std::shared_ptr<Core> core);
  std::shared_ptr<Core> m_core;
};

// Shared by a handle (held by the caller) and the engine thread that does the work: stopping,
// the transfer in progress, and the callback that must not run once the handle is gone.
class TransferControl {
 public:
  // Handle side: no callback starts after this; waits for one that is running, unless it is
  // called from that callback itself. Stops the attached transfer.
  void stop();
  [[nodiscard]] bool stopped() const { return m_stopped.load(); }

  // Worker side: the transfer in progress, so that stop() can wake it. Cleared before the
  // transfer is destroyed.
  void attach(Transfer* transfer);
  void detach();

  // Worker side: runs fn unless stopped; returns whether it ran.
  template <class F>
  bool run_callback(F&& fn) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stopped) return false;
      m_callback_thread = std::this_thread::get_id();
    }
    fn();
    std::lock_guard lock(m_mutex);
    m_callback_thread = {};
    m_changed.notify_all();
    return true;
  }

  [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::atomic<bool> m_stopped{false};
  Transfer* m_transfer = nullptr;
  std::thread::id m_callback_thread;
};

}  // namespace velqo::gateway::llm
