// The gateway's HTTP/1.1 server: an accept loop on the thread that runs it and one connection
// worker thread per logical processor, each with its own event loop and its own application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "core/error.hpp"
#include "core/unique_fd.hpp"
#include "gateway/server/app_handle.hpp"

namespace velqo::gateway::server {

// A TCP socket bound to 127.0.0.1 and listening: the one the server accepts on.
class Listener {
 public:
  [[nodiscard]] std::uint16_t port() const { return m_port; }
  [[nodiscard]] core::UniqueFd release() && { return std::move(m_fd); }

 private:
  friend std::expected<Listener, core::Error> listen_on_loopback(std::uint16_t port);
  Listener(core::UniqueFd fd, std::uint16_t port) : m_fd(std::move(fd)), m_port(port) {}

  core::UniqueFd m_fd;
  std::uint16_t m_port = 0;
};

inline constexpr int listen_backlog = 1024;

// Binds 127.0.0.1 at this port (0: one that the system picks) and listens.
[[nodiscard]] std::expected<Listener, core::Error> listen_on_loopback(std::uint16_t port = 0);

struct ServerOptions {
  // 0: one per logical processor (two when that number is unknown).
  unsigned workers = 0;
  // Open connections at most, in all and from one peer address; a connection beyond either is
  // closed as soon as it is accepted. 0: a share of the descriptor limit (connection_caps()).
  std::size_t max_connections = 0;
  std::size_t max_connections_per_peer = 0;
};

struct ConnectionCaps {
  std::size_t total = 0;
  std::size_t per_peer = 0;
};

// The caps for a process whose soft descriptor limit is `open_file_limit`: well below it, so
// that a flood of connections leaves the rest of the program its files, databases and pipes.
[[nodiscard]] ConnectionCaps connection_caps(std::uint64_t open_file_limit);

class Server {
 public:
  Server(Listener listener, std::shared_ptr<const AppHandle> app, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  [[nodiscard]] std::uint16_t port() const;

  // Serves until stop(): accepts on the calling thread, serves on the workers.
  void run();
  // From any thread. Handlers must not still hold a responder when the server is destroyed.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// The body of the gateway thread: serves on the listener for as long as the process runs.
void run_api_server_thread(Listener listener, std::shared_ptr<const AppHandle> app);

}  // namespace velqo::gateway::server
