// Who is on the other end of a loopback connection: the user that owns the peer's socket, as
// the kernel's socket diagnostics report it.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

namespace velqo::gateway::server {

// The uid owning the TCP socket at `peer` that is connected to `local` (both as this side sees
// them); nothing when the kernel knows no such socket or cannot be asked.
[[nodiscard]] std::optional<uid_t> peer_socket_uid(const sockaddr_in& local,
                                                   const sockaddr_in& peer);

}  // namespace velqo::gateway::server
