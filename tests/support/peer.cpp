#include "support/peer.hpp"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <utility>

namespace velqo::test {

Peer::Peer(std::vector<std::string> argv, PeerOptions options) : m_program(argv.at(0)) {
  core::process::Options spawn_options;
  spawn_options.stdin_mode = core::process::Stdio::null;
  spawn_options.stdout_mode = core::process::Stdio::pipe;
  spawn_options.stderr_mode = options.stderr_mode;
  spawn_options.group = core::process::Group::own;
  auto child = core::process::spawn(argv, spawn_options);
  if (!child) throw std::runtime_error("cannot start " + m_program + ": " + child.error().text());
  m_child = std::move(*child);

  const int fd = m_child.stdout_pipe().get();
  const auto deadline = std::chrono::steady_clock::now() + options.within;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(m_program + " did not say where it listens");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c = 0;
    // One byte at a time: what follows the first line stays in the pipe for the peer's reader.
    if (::read(fd, &c, 1) != 1)
      throw std::runtime_error(m_program + " ended before it said where it listens");
    text.push_back(c);
  }
  text.pop_back();
  m_line = std::move(text);
}

Peer::~Peer() {
  (void)m_child.kill(SIGTERM);
  (void)m_child.wait();
}

unsigned Peer::number(std::string_view marker) const {
  std::size_t at = 0;
  if (!marker.empty()) {
    at = m_line.find(marker);
    if (at == std::string::npos)
      throw std::runtime_error(m_program + " said \"" + m_line + "\", without \"" +
                               std::string(marker) + "\"");
    at += marker.size();
  }
  std::size_t end = at;
  while (end < m_line.size() && m_line[end] >= '0' && m_line[end] <= '9') ++end;
  if (end == at) throw std::runtime_error(m_program + " said \"" + m_line + "\", without a number");
  return static_cast<unsigned>(std::stoul(m_line.substr(at, end - at)));
}

}  // namespace velqo::test
