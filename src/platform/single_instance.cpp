#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"

namespace velqo::platform {
namespace fs = std::filesystem;
using core::UniqueFd;

namespace {

// Marks the bytes as a start of this program, and its format.
constexpr std::string_view kMagic{"velqo-start-1\0", 14};
// A command line larger than this is not taken (the system allows about 2 MiB).
constexpr std::size_t kMaxMessage = 4 * 1024 * 1024;
// How long a start waits for the instance that holds the lock to listen, and how long either
// side waits for the other while the start is sent.
constexpr auto kConnectPatience = std::chrono::seconds(5);
constexpr int kTransferTimeoutSeconds = 5;

core::Error os_error(std::string_view what, int errnum) {
  return core::Error{fmt::format("{}: {}", what, core::os_error_text(errnum))};
}

std::expected<sockaddr_un, core::Error> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) {
    return std::unexpected(core::Error{fmt::format("socket path too long: {}", path.string())});
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

void set_timeout(int fd, int option, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes; nothing when it sends too much, stalls or fails.
std::optional<std::string> receive_all(int fd) {
  std::string bytes;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxMessage) return std::nullopt;
  }
}

// Whether the other end of a connected Unix socket runs as this process's user.
bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         credentials.uid == ::geteuid();
}

enum class Connect { sent, nobody_listening, another_user, failed };

Connect forward(const sockaddr_un& address, const std::string& message, int& errnum) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    errnum = errno;
    return Connect::failed;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    errnum = errno;
    return errnum == ENOENT || errnum == ECONNREFUSED ? Connect::nobody_listening : Connect::failed;
  }
  // The command line may carry deep-link tokens: it goes to an instance of this user only.
  if (!peer_is_this_user(fd.get())) return Connect::another_user;
  set_timeout(fd.get(), SO_SNDTIMEO, kTransferTimeoutSeconds);
  if (!send_all(fd.get(), message)) {
    errnum = errno;
    return Connect::failed;
  }
  // The bytes stay readable for the instance after this process has gone.
  ::shutdown(fd.get(), SHUT_WR);
  return Connect::sent;
}

}  // namespace

std::string encode_second_start(const SecondStart& start) {
  std::string bytes(kMagic);
  bytes.append(start.cwd).push_back('\0');
  for (const std::string& arg : start.args) bytes.append(arg).push_back('\0');
  return bytes;
}

std::optional<SecondStart> decode_second_start(std::string_view bytes) {
  if (!bytes.starts_with(kMagic) || !bytes.ends_with('\0')) return std::nullopt;
  bytes.remove_prefix(kMagic.size());
  SecondStart start;
  bool first = true;
  while (!bytes.empty()) {
    const auto end = bytes.find('\0');
    std::string field(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    if (first) {
      start.cwd = std::move(field);
      first = false;
    } else {
      start.args.push_back(std::move(field));
    }
  }
  if (first) return std::nullopt;
  return start;
}

std::expected<fs::path, core::Error> SingleInstance::default_folder() {
  return core::paths::private_runtime_dir();
}

SingleInstance::SingleInstance(Token, UniqueFd lock, UniqueFd listener, UniqueFd stop_read,
                               UniqueFd stop_write, fs::path socket_path)
    : m_lock(std::move(lock)),
      m_listener(std::move(listener)),
      m_stop_read(std::move(stop_read)),
      m_stop_write(std::move(stop_write)),
      m_socket_path(std::move(socket_path)) {}

std::expected<InstanceClaim, core::Error> SingleInstance::acquire(const fs::path& folder,
                                                                  std::string_view name,
                                                                  const SecondStart& this_start) {
  const fs::path lock_path = folder / (std::string(name) + ".lock");
  const fs::path socket_path = folder / (std::string(name) + ".sock");
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  const std::string message = encode_second_start(this_start);

  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  while (true) {
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return std::unexpected(os_error("cannot open " + lock_path.string(), errno));
    // Another user's lock file would let that user decide whether this start runs.
    struct stat lock_status {};
    if (::fstat(lock.get(), &lock_status) != 0)
      return std::unexpected(os_error("cannot read " + lock_path.string(), errno));
    if (!S_ISREG(lock_status.st_mode) || lock_status.st_uid != ::geteuid()) {
      return std::unexpected(
          core::Error{fmt::format("the lock file {} belongs to another user", lock_path.string())});
    }
    int rc;
    do {
      rc = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);

    if (rc == 0) {
      // First start. A socket left by an instance that died is replaced.
      ::unlink(socket_path.c_str());
      UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!listener) return std::unexpected(os_error("cannot make a socket", errno));
      if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) !=
          0) {
        return std::unexpected(os_error("cannot bind " + socket_path.string(), errno));
      }
      ::chmod(socket_path.c_str(), 0600);
      if (::listen(listener.get(), 64) != 0) {
        const int errnum = errno;
        ::unlink(socket_path.c_str());
        return std::unexpected(os_error("cannot listen on " + socket_path.string(), errnum));
      }
      int pipe_fds[2];
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        const int errnum = errno;
        ::unlink(socket_path.c_str());
        return std::unexpected(os_error("cannot make a pipe", errnum));
      }
      return InstanceClaim{std::make_unique<SingleInstance>(
          Token{}, std::move(lock), std::move(listener), UniqueFd(pipe_fds[0]),
          UniqueFd(pipe_fds[1]), socket_path)};
    }
    if (errno != EWOULDBLOCK)
      return std::unexpected(os_error("cannot lock " + lock_path.string(), errno));

    int errnum = 0;
    switch (forward(*address, message, errnum)) {
      case Connect::sent:
        return InstanceClaim{};
      case Connect::failed:
        return std::unexpected(
            os_error("cannot reach the running instance at " + socket_path.string(), errnum));
      case Connect::another_user:
        return std::unexpected(core::Error{fmt::format(
            "the instance listening at {} belongs to another user", socket_path.string())});
      case Connect::nobody_listening:
        // The instance holding the lock is still starting (or has just ended): try again.
        if (std::chrono::steady_clock::now() >= deadline) {
          return std::unexpected(
              os_error("the running instance does not listen at " + socket_path.string(), errnum));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        break;
    }
  }
}

void SingleInstance::serve(Handler handler) {
  m_thread = std::thread([this, handler = std::move(handler)] { accept_loop(handler); });
}

void SingleInstance::accept_loop(const Handler& handler) {
  auto& log = core::log::logger("app");
  while (true) {
    pollfd fds[2] = {{m_listener.get(), POLLIN, 0}, {m_stop_read.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log.error("single instance: poll failed: {}", core::os_error_text(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    UniqueFd peer(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) continue;
    if (!peer_is_this_user(peer.get())) {
      log.error("single instance: refused a start from another user");
      continue;
    }
    set_timeout(peer.get(), SO_RCVTIMEO, kTransferTimeoutSeconds);
    auto bytes = receive_all(peer.get());
    peer.reset();
    std::optional<SecondStart> start = bytes ? decode_second_start(*bytes) : std::nullopt;
    if (!start) {
      log.error("single instance: dropped a start that could not be read");
      continue;
    }
    try {
      handler(std::move(*start));
    } catch (const std::exception& e) {
      log.error("single instance: handling a start failed: {}", e.what());
    }
  }
}

SingleInstance::~SingleInstance() {
  if (m_thread.joinable()) {
    const char stop = 1;
    while (::write(m_stop_write.get(), &stop, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
  }
  // Removed while the lock is still held, so it never takes away a successor's socket.
  ::unlink(m_socket_path.c_str());
}

}  // namespace velqo::platform
