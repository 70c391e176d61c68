// The gateway's step of the program's setup: picks the loopback port, records it and starts
// the gateway thread.
#pragma once

#include <cstdint>
#include <optional>

#include "gateway/server/app_handle.hpp"

namespace velqo::platform {
class Scopes;
}

namespace velqo::gateway {

// Binds 127.0.0.1 at a port that the system picks and listens; once listening, records the
// port in api_server_status() and starts the gateway thread (detached, never joined) on that
// very socket, so no other process can take the port in between. Returns the port; on failure
// logs it, records nothing, starts no thread and returns nothing.
std::optional<std::uint16_t> start_gateway(platform::Scopes& shell,
                                           server::GatewaySettings settings);

}  // namespace velqo::gateway
