// Child processes: started with posix_spawn from an argument vector (never through a shell),
// with a chosen working folder, environment, standard streams and process group. Children are
// always reaped: a Child that is destroyed or detached before it was waited for is handed to a
// process-wide reaper thread, so no zombie stays behind.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace velqo::core::process {

enum class Stdio : std::uint8_t {
  inherit,  // the parent's stream
  null,     // /dev/null
  pipe,     // a pipe whose other end the Child holds
};

enum class Group : std::uint8_t {
  inherit,  // the parent's process group
  own,      // a new group led by the child; kill() then signals the whole group
};

enum class EnvBase : std::uint8_t {
  inherit,  // the parent's environment, with the changes applied
  clear,    // only the variables set in the changes
};

struct Options {
  std::optional<std::filesystem::path> cwd;
  EnvBase env_base = EnvBase::inherit;
  // Applied in order over the base: a value sets the variable, nullopt removes it. A PATH set
  // here is also the one searched for a program given by bare name.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  Stdio stdin_mode = Stdio::inherit;
  Stdio stdout_mode = Stdio::inherit;
  Stdio stderr_mode = Stdio::inherit;
  Group group = Group::inherit;
};

struct ExitStatus {
  std::optional<int> code;    // set when the process exited
  std::optional<int> signal;  // set when a signal ended it

  [[nodiscard]] bool success() const { return code == 0; }
};

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

struct SpawnError {
  int errnum = 0;  // ENOENT: the program (or the working folder) does not exist
  std::string program;

  [[nodiscard]] bool not_found() const { return errnum == ENOENT; }
  // "No such file or directory (os error 2)"
  [[nodiscard]] std::string text() const { return os_error_text(errnum); }
};

// A started child. Not synchronised: share it between threads behind a lock.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child not yet waited for goes to the reaper; it is not killed.
  ~Child();

  // -1 for an empty or detached Child.
  [[nodiscard]] pid_t pid() const noexcept { return m_pid; }

  // The parent's ends of the pipes (empty unless the stream was Stdio::pipe). Move them out to
  // keep them beyond the Child, or reset() one to close it.
  [[nodiscard]] UniqueFd& stdin_pipe() noexcept { return m_stdin; }
  [[nodiscard]] UniqueFd& stdout_pipe() noexcept { return m_stdout; }
  [[nodiscard]] UniqueFd& stderr_pipe() noexcept { return m_stderr; }

  // Waits until the child ends. Later calls give the same status.
  [[nodiscard]] std::expected<ExitStatus, Error> wait();
  // The status when the child has ended, nullopt while it runs.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, Error> try_wait();
  // Closes stdin, reads stdout and stderr (those that are pipes) to their end together, so a
  // child filling one of them cannot block, then waits.
  [[nodiscard]] std::expected<Output, Error> wait_with_output();

  // Sends the signal to the child, or to its whole group when it has its own. A child that has
  // already been reaped is not signalled (its pid may belong to someone else by now), but its
  // group still is.
  [[nodiscard]] std::expected<void, Error> kill(int signal = SIGKILL);

  // Lets the child run on its own; the reaper collects it when it ends. The pipes stay here.
  void detach();

 private:
  friend std::expected<Child, SpawnError> spawn(const std::vector<std::string>& argv,
                                                const Options& options);
  void hand_to_reaper() noexcept;

  pid_t m_pid = -1;
  UniqueFd m_pidfd;  // lets the reaper wait without polling; may be empty on old kernels
  Group m_group = Group::inherit;
  std::optional<ExitStatus> m_status;
  UniqueFd m_stdin;
  UniqueFd m_stdout;
  UniqueFd m_stderr;
};

// argv[0] is the program: a path when it holds a "/", else a name searched on PATH. The child
// inherits no descriptor other than its three standard streams.
[[nodiscard]] std::expected<Child, SpawnError> spawn(const std::vector<std::string>& argv,
                                                     const Options& options = {});

// Every executable regular file called `name` in the folders of PATH, in PATH order, without
// duplicates. A name holding a "/" is checked as it stands.
[[nodiscard]] std::vector<std::filesystem::path> find_in_path(std::string_view name);
// The same over an explicit search list ("dir:dir:...").
[[nodiscard]] std::vector<std::filesystem::path> find_in_path(std::string_view name,
                                                              std::string_view search_list);

// Reads the descriptor until end of file.
[[nodiscard]] std::expected<std::string, Error> read_all(int fd);

}  // namespace velqo::core::process
