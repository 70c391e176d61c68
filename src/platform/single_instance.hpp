// One running instance per user. The first start holds an exclusive flock on a lock file and
// listens on a Unix socket beside it; a later start finds the lock taken, hands its command
// line and working folder to the running instance over the socket, and goes away. The running
// instance accepts starts only from peers of its own user, and a start is sent only to an
// instance of its own user (SO_PEERCRED); a lock file of another user is never used.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace velqo::platform {

// A start of the program as handed to the running instance.
struct SecondStart {
  std::vector<std::string> args;  // the program path first, then every argument
  std::string cwd;
  friend bool operator==(const SecondStart&, const SecondStart&) = default;
};

class SingleInstance;

// What acquire() found: this start is the instance (`instance` set), or the running instance
// took this start over (`instance` empty).
struct InstanceClaim {
  std::unique_ptr<SingleInstance> instance;
  [[nodiscard]] bool forwarded() const { return !instance; }
};

class SingleInstance {
 public:
  using Handler = std::function<void(SecondStart)>;

  // Becomes the instance named `name` in `folder`, or forwards `this_start` to the one that
  // runs. Starts that arrive before serve() wait in the socket's queue.
  [[nodiscard]] static std::expected<InstanceClaim, core::Error> acquire(
      const std::filesystem::path& folder, std::string_view name, const SecondStart& this_start);

  // $XDG_RUNTIME_DIR when it is this user's own (mode 0700), else a private folder under
  // $XDG_CACHE_HOME.
  [[nodiscard]] static std::expected<std::filesystem::path, core::Error> default_folder();

  // Starts handing later starts to the handler, one at a time and in the order they arrive, on
  // a thread of this object. Call once.
  void serve(Handler handler);

  // Stops serving, removes the socket and releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  [[nodiscard]] const std::filesystem::path& socket_path() const { return m_socket_path; }

 private:
  // Only acquire() makes instances.
  struct Token {
    explicit Token() = default;
  };

 public:
  SingleInstance(Token, core::UniqueFd lock, core::UniqueFd listener, core::UniqueFd stop_read,
                 core::UniqueFd stop_write, std::filesystem::path socket_path);

 private:
  void accept_loop(const Handler& handler);

  core::UniqueFd m_lock;
  core::UniqueFd m_listener;
  core::UniqueFd m_stop_read;
  core::UniqueFd m_stop_write;
  std::filesystem::path m_socket_path;
  std::thread m_thread;
};

// The bytes a start sends, and their reading (nothing when they are not a start).
[[nodiscard]] std::string encode_second_start(const SecondStart& start);
[[nodiscard]] std::optional<SecondStart> decode_second_start(std::string_view bytes);

}  // namespace velqo::platform
