// The stop signal of one download or stream: raised from any thread, it ends the request that is
// bound to it at once (the engine checks it in libcurl's progress callback), whether that request
// is waiting for its head or in the middle of its body.
#pragma once

#include <atomic>
#include <mutex>

#include "core/http/exchange.hpp"

namespace velqo::net {

class Cancel {
 public:
  void raise() {
    m_raised = true;
    const std::lock_guard lock(m_mutex);
    if (m_exchange != nullptr) m_exchange->cancel();
  }
  [[nodiscard]] bool raised() const { return m_raised; }

  // The request to end when raised; one raised already is ended now.
  void bind(core::http::Exchange* exchange) {
    const std::lock_guard lock(m_mutex);
    m_exchange = exchange;
    if (m_exchange != nullptr && m_raised) m_exchange->cancel();
  }

 private:
  std::atomic<bool> m_raised{false};
  std::mutex m_mutex;
  core::http::Exchange* m_exchange = nullptr;
};

}  // namespace velqo::net
