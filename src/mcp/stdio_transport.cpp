#include "mcp/stdio_transport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include "core/error.hpp"
#include "core/http/line_reader.hpp"

namespace velqo::mcp {

namespace process = core::process;
using namespace std::chrono_literals;

namespace {

// How long a server may take to end after SIGTERM before its group is killed.
constexpr auto kGrace = 1s;

// write() that reports a reader gone as EPIPE instead of letting SIGPIPE end the program.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t old;
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  const ssize_t n = ::write(fd, data, size);
  if (n < 0 && errno == EPIPE) {
    const int saved = errno;
    const timespec zero{};
    ::sigtimedwait(&pipe_set, nullptr, &zero);  // take the pending SIGPIPE back
    errno = saved;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return n;
}

class StdioTransport final : public Transport {
 public:
  explicit StdioTransport(process::Child child)
      : m_child(std::move(child)),
        m_stdin(std::move(m_child.stdin_pipe())),
        m_stdout(std::move(m_child.stdout_pipe())),
        m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // A server that stops reading must not hold a sender past its deadline.
    ::fcntl(m_stdin.get(), F_SETFL, ::fcntl(m_stdin.get(), F_GETFL) | O_NONBLOCK);
  }

  ~StdioTransport() override { close(); }

  void start(OnMessage on_message, OnClosed on_closed) override {
    m_reader =
        std::thread([this, on_message = std::move(on_message), on_closed = std::move(on_closed)] {
          read_loop(on_message, on_closed);
        });
  }

  std::expected<void, std::string> send(std::string_view message,
                                        Clock::time_point deadline) override {
    std::string line(message);
    line.push_back('\n');
    const std::scoped_lock lock(m_write);
    if (!m_stdin) return std::unexpected("the server's input is closed");
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = write_no_sigpipe(m_stdin.get(), line.data() + done, line.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return std::unexpected(core::os_error_text(errno));
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return std::unexpected("the server does not read its input");
      if (m_closing) return std::unexpected("the session was stopped");
      pollfd p{m_stdin.get(), POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
    return {};
  }

  void close() override {
    std::call_once(m_closed, [this] {
      m_closing = true;  // a sender waiting on a full pipe gives up
      {
        const std::scoped_lock lock(m_write);
        m_stdin.reset();  // end of input: a well-behaved server ends on its own
      }
      (void)m_child.kill(SIGTERM);
      const auto until = Clock::now() + kGrace;
      while (Clock::now() < until) {
        auto status = m_child.try_wait();
        if (!status || *status) break;
        std::this_thread::sleep_for(10ms);
      }
      // Whatever is left of the group (the server's own children included) goes now.
      (void)m_child.kill(SIGKILL);
      (void)m_child.wait();
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(m_wake.get(), &one, sizeof one);
      if (m_reader.joinable()) m_reader.join();
    });
  }

 private:
  void read_loop(const OnMessage& on_message, const OnClosed& on_closed) {
    core::http::LineReader lines;
    auto hand_on = [&](std::string_view line, core::http::LineReader::End) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty()) on_message(line);
    };
    char buffer[65536];
    std::string reason = "the server closed its output";
    for (;;) {
      pollfd fds[2] = {{m_stdout.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        reason = "cannot read the server's output: " + core::os_error_text(errno);
        break;
      }
      if (fds[1].revents != 0) {
        reason = "the session was stopped";
        break;
      }
      const ssize_t n = ::read(m_stdout.get(), buffer, sizeof buffer);
      if (n > 0) {
        lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)), hand_on);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) reason = "cannot read the server's output: " + core::os_error_text(errno);
      lines.finish(hand_on);
      break;
    }
    on_closed(std::move(reason));
  }

  process::Child m_child;
  std::mutex m_write;
  core::UniqueFd m_stdin;
  core::UniqueFd m_stdout;
  core::UniqueFd m_wake;
  std::thread m_reader;
  std::atomic<bool> m_closing{false};
  std::once_flag m_closed;
};

}  // namespace

std::expected<std::unique_ptr<Transport>, std::string> open_stdio_transport(
    const ProcessCommand& command) {
  std::vector<std::string> argv;
  argv.reserve(command.args.size() + 1);
  argv.push_back(command.program);
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  process::Options options;
  for (const auto& [key, value] : command.env) options.env.emplace_back(key, value);
  options.stdin_mode = process::Stdio::pipe;
  options.stdout_mode = process::Stdio::pipe;
  options.stderr_mode = process::Stdio::inherit;
  options.group = process::Group::own;
  auto child = process::spawn(argv, options);
  if (!child) return std::unexpected(child.error().text());
  return std::make_unique<StdioTransport>(std::move(*child));
}

}  // namespace velqo::mcp
