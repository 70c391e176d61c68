// An in-process TCP server for tests on 127.0.0.1, port 0: one thread accepts, and each
// connection is served on a thread of its own by the function given, so that a slow answer holds
// up nothing else. stop() (or the destructor) wakes the blocked accept and joins every thread;
// what the serving functions wait on must be released before.
//
// Header only: the programs that use it build with Asio already.
#pragma once

#include <utility>  // before Asio

#include <boost/asio.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velqo::test {

class LoopbackServer {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Serve = std::function<void(Socket)>;

  explicit LoopbackServer(Serve serve) : m_serve(std::move(serve)), m_acceptor(m_io, loopback(0)) {
    m_port = m_acceptor.local_endpoint().port();
    m_accepting = std::thread([this] { accept_loop(); });
  }
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void stop() {
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
      m_stopping = true;
    }
    boost::system::error_code ignored;
    Socket poke(m_io);
    poke.connect(loopback(m_port), ignored);
    m_accepting.join();
    for (std::thread& connection : m_connections) connection.join();
  }

  [[nodiscard]] std::uint16_t port() const { return m_port; }
  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
  }
  // Connections accepted so far.
  [[nodiscard]] int accepted() const {
    std::lock_guard lock(m_mutex);
    return m_accepted;
  }
  // Its own threads: the one that accepts and one per connection still served.
  [[nodiscard]] int threads() const {
    std::lock_guard lock(m_mutex);
    return 1 + m_serving;
  }

 private:
  static boost::asio::ip::tcp::endpoint loopback(std::uint16_t port) {
    return {boost::asio::ip::address_v4::loopback(), port};
  }

  void accept_loop() {
    for (;;) {
      Socket socket(m_io);
      boost::system::error_code error;
      m_acceptor.accept(socket, error);
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
      if (error) continue;
      ++m_accepted;
      ++m_serving;
      m_connections.emplace_back([this, socket = std::move(socket)]() mutable {
        m_serve(std::move(socket));
        std::lock_guard served(m_mutex);
        --m_serving;
      });
    }
  }

  Serve m_serve;
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  std::uint16_t m_port = 0;
  mutable std::mutex m_mutex;
  bool m_stopping = false;
  int m_accepted = 0;
  int m_serving = 0;
  std::thread m_accepting;
  std::vector<std::thread> m_connections;
};

}  // namespace velqo::test
