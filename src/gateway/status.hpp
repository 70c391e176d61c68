// The gateway's port record: written once by start-up, read by get_server_port.
#pragma once

#include <cstdint>
#include <optional>

#include "core/guarded.hpp"

namespace velqo::gateway {

class ApiServerStatus {
 public:
  [[nodiscard]] std::optional<std::uint16_t> port() const { return m_port.get(); }
  void set_port(std::uint16_t port) { m_port.set(port); }

 private:
  core::Guarded<std::optional<std::uint16_t>> m_port;
};

// The process-wide record, created empty on first use.
[[nodiscard]] ApiServerStatus& api_server_status();

}  // namespace velqo::gateway
