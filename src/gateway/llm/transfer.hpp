// HTTP transfers to a model provider, on libcurl. A transfer is driven step by step by the
// thread that owns it (a thread of the gateway, never the server's loop) and can be woken or
// stopped from any other thread. Only http and https are spoken, redirects included, and TLS
// peers are always verified against the system's certificate authorities.
#pragma once

#include <atomic>
#include <condition_variable>
#include <expected>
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

// What a transfer reports, on the thread that steps it: at most one head (the final response's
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

class Transfer {
 public:
  // Prepares the request; nothing is sent before the first step(). A URL whose scheme is not
  // http or https is refused here with the error text.
  [[nodiscard]] static std::expected<std::unique_ptr<Transfer>, std::string> open(
      const HttpClient& client, HttpRequest request, TransferSink& sink);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Waits for the network (until data comes or wake() is called), then hands what arrived to
  // the sink. Returns false once the sink has had its end.
  [[nodiscard]] bool step();
  // From any thread: a waiting step() returns at once.
  void wake();
  // From any thread: the transfer is aborted at its next callback or step.
  void stop();

 private:
  struct Impl;
  explicit Transfer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// Shared by a handle (held by the caller) and the thread that does the work: stopping, the
// transfer in progress, and the callback that must not run once the handle is gone.
class TransferControl {
 public:
  // Handle side: no callback starts after this; waits for one that is running, unless it is
  // called from that callback itself.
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

  // Worker side: waits until pred() holds or stop() was called; false when stopped.
  template <class Pred>
  bool wait_until(std::unique_lock<std::mutex>& lock, Pred pred) {
    m_changed.wait(lock, [&] { return m_stopped || pred(); });
    return !m_stopped;
  }
  [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }
  void notify() { m_changed.notify_all(); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::atomic<bool> m_stopped{false};
  Transfer* m_transfer = nullptr;
  std::thread::id m_callback_thread;
};

// Steps the transfer to its end, or until the control is stopped.
void run_transfer(Transfer& transfer, TransferControl& control);

}  // namespace velqo::gateway::llm
