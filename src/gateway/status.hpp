// The gateway's port record: written once by start-up, read by get_server_port.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace velqo::gateway {

class ApiServerStatus {
 public:
  [[nodiscard]] std::optional<std::uint16_t> port() const {
    std::lock_guard lock(m_port_mutex);
    return m_port;
  }
  void set_port(std::uint16_t port) {
    std::lock_guard lock(m_port_mutex);
    m_port = port;
  }

 private:
  mutable std::mutex m_port_mutex;
  std::optional<std::uint16_t> m_port;
};

// The process-wide record, created empty on first use.
[[nodiscard]] ApiServerStatus& api_server_status();

}  // namespace velqo::gateway
