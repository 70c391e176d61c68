// A real peer for a test: a server or an X display run as a program of its own. Bound to port 0
// (or given -displayfd), it says on the first line of its standard output where it listens; it
// runs in a process group of its own, and the whole group is ended and reaped when the Peer goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"

namespace velqo::test {

struct PeerOptions {
  core::process::Stdio stderr_mode = core::process::Stdio::inherit;
  // How long the peer may take to say where it listens.
  std::chrono::seconds within = std::chrono::seconds(20);
};

class Peer {
 public:
  // Throws std::runtime_error naming the program when it does not start, or ends or stays silent
  // before its first line.
  explicit Peer(std::vector<std::string> argv, PeerOptions options = {});
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The first line it wrote, without its line end.
  [[nodiscard]] const std::string& line() const { return m_line; }
  // The number in that line after `marker`, or at its start when there is no marker: the port,
  // the display. Throws when there is none.
  [[nodiscard]] unsigned number(std::string_view marker = {}) const;
  [[nodiscard]] pid_t pid() const { return m_child.pid(); }

 private:
  std::string m_program;
  core::process::Child m_child;
  std::string m_line;
};

}  // namespace velqo::test
