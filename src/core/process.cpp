#include "core/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>

#include "core/guarded.hpp"
#include "core/immortal.hpp"
#include "core/log.hpp"

namespace velqo::core::process {
namespace fs = std::filesystem;

namespace {

ExitStatus decode(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// waitpid() without blocking: true once the pid is no longer ours to wait for.
bool reap_if_ended(pid_t pid) {
  for (;;) {
    int raw = 0;
    pid_t r = ::waitpid(pid, &raw, WNOHANG);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno == EINTR) continue;
    return true;  // ECHILD: nothing left to collect
  }
}

// One thread for the whole process that collects children nobody waits for. Each child's pidfd
// turns readable when it ends; an eventfd wakes the thread when children are added.
class Reaper {
 public:
  void add(pid_t pid, UniqueFd pidfd) noexcept {
    try {
      const auto incoming = m_incoming.lock();
      incoming->entries.push_back(Entry{pid, std::move(pidfd)});
      if (!incoming->started) {
        m_event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        // Detached: the reaper lives as long as the process (it is never destroyed), and a
        // child may end at any moment up to the last.
        std::thread([this] { loop(); }).detach();
        incoming->started = true;
      }
    } catch (const std::exception& e) {
      // The entry stays queued and is taken up when the thread starts with a later child.
      log::logger("app").error("cannot start the child reaper: {}", e.what());
      return;
    }
    if (m_event) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(m_event.get(), &one, sizeof one);
    }
  }

 private:
  struct Entry {
    pid_t pid;
    UniqueFd pidfd;
  };

  void loop() {
    std::vector<Entry> entries;
    std::vector<pollfd> fds;
    for (;;) {
      {
        const auto incoming = m_incoming.lock();
        for (auto& e : incoming->entries) entries.push_back(std::move(e));
        incoming->entries.clear();
      }
      std::erase_if(entries, [](const Entry& e) { return reap_if_ended(e.pid); });

      fds.clear();
      fds.push_back(pollfd{m_event.get(), POLLIN, 0});
      bool must_poll = !m_event;
      for (const auto& e : entries) {
        if (e.pidfd) {
          fds.push_back(pollfd{e.pidfd.get(), POLLIN, 0});
        } else {
          must_poll = true;  // no pidfd: look again after a while
        }
      }
      ::poll(fds.data(), fds.size(), must_poll ? 200 : -1);
      if (m_event && (fds[0].revents & POLLIN)) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(m_event.get(), &count, sizeof count);
      }
    }
  }

  // Children added and not yet taken up by the thread, and whether the thread runs.
  struct Incoming {
    std::vector<Entry> entries;
    bool started = false;
  };
  Guarded<Incoming> m_incoming;
  UniqueFd m_event;  // set once, under the lock, before the thread starts
};

Reaper& reaper() {
  static Immortal<Reaper> instance;
  return *instance;
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&m_actions); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions;
};

class SpawnAttr {
 public:
  SpawnAttr() { ::posix_spawnattr_init(&m_attr); }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&m_attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &m_attr; }

 private:
  posix_spawnattr_t m_attr;
};

// A close-on-exec pipe whose ends are above the standard streams, so that dup2() onto 0..2 in
// the child always makes a fresh, inheritable descriptor.
std::expected<std::array<UniqueFd, 2>, int> make_pipe() {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) return std::unexpected(errno);
  std::array<UniqueFd, 2> ends{UniqueFd(raw[0]), UniqueFd(raw[1])};
  for (auto& end : ends) {
    if (end.get() > 2) continue;
    int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(errno);
    end.reset(moved);
  }
  return ends;
}

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

std::string_view env_key(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

std::string default_search_list() {
  std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string value(size, '\0');
  ::confstr(_CS_PATH, value.data(), size);
  value.resize(size - 1);
  return value;
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_pidfd(std::move(other.m_pidfd)),
      m_group(other.m_group),
      m_status(std::exchange(other.m_status, std::nullopt)),
      m_stdin(std::move(other.m_stdin)),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    hand_to_reaper();
    m_pid = std::exchange(other.m_pid, -1);
    m_pidfd = std::move(other.m_pidfd);
    m_group = other.m_group;
    m_status = std::exchange(other.m_status, std::nullopt);
    m_stdin = std::move(other.m_stdin);
    m_stdout = std::move(other.m_stdout);
    m_stderr = std::move(other.m_stderr);
  }
  return *this;
}

Child::~Child() {
  hand_to_reaper();
}

void Child::hand_to_reaper() noexcept {
  if (m_pid > 0 && !m_status && !reap_if_ended(m_pid)) {
    reaper().add(m_pid, std::move(m_pidfd));
  }
  m_pid = -1;
  m_pidfd.reset();
  m_status.reset();
}

void Child::detach() {
  hand_to_reaper();
}

std::expected<ExitStatus, Error> Child::wait() {
  if (m_status) return *m_status;
  if (m_pid <= 0) return std::unexpected(Error{"no child process to wait for"});
  int raw = 0;
  while (::waitpid(m_pid, &raw, 0) < 0) {
    if (errno != EINTR) return std::unexpected(Error::from_errno(errno));
  }
  m_status = decode(raw);
  m_pidfd.reset();
  return *m_status;
}

std::expected<std::optional<ExitStatus>, Error> Child::try_wait() {
  if (m_status) return m_status;
  if (m_pid <= 0) return std::unexpected(Error{"no child process to wait for"});
  int raw = 0;
  pid_t r;
  while ((r = ::waitpid(m_pid, &raw, WNOHANG)) < 0) {
    if (errno != EINTR) return std::unexpected(Error::from_errno(errno));
  }
  if (r == 0) return std::nullopt;
  m_status = decode(raw);
  m_pidfd.reset();
  return m_status;
}

std::expected<Output, Error> Child::wait_with_output() {
  m_stdin.reset();
  Output output;
  struct Stream {
    UniqueFd* fd;
    std::string* text;
  };
  std::array<Stream, 2> streams{Stream{&m_stdout, &output.out}, Stream{&m_stderr, &output.err}};
  char buffer[65536];
  for (;;) {
    std::array<pollfd, 2> fds{};
    std::array<Stream*, 2> owners{};
    nfds_t count = 0;
    for (auto& s : streams) {
      if (!*s.fd) continue;
      fds[count] = pollfd{s.fd->get(), POLLIN, 0};
      owners[count++] = &s;
    }
    if (count == 0) break;
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        owners[i]->text->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        owners[i]->fd->reset();
      }
    }
  }
  auto status = wait();
  if (!status) return std::unexpected(status.error());
  output.status = *status;
  return output;
}

std::expected<void, Error> Child::kill(int signal) {
  if (m_pid <= 0) return std::unexpected(Error{"no child process to signal"});
  int result;
  if (m_group == Group::own) {
    result = ::kill(-m_pid, signal);
  } else if (m_status) {
    return {};
  } else if (m_pidfd) {
    result = ::pidfd_send_signal(m_pidfd.get(), signal, nullptr, 0);
  } else {
    result = ::kill(m_pid, signal);
  }
  // ESRCH: everything that could be signalled has already gone.
  if (result != 0 && errno != ESRCH) return std::unexpected(Error::from_errno(errno));
  return {};
}

std::expected<Child, SpawnError> spawn(const std::vector<std::string>& argv,
                                       const Options& options) {
  auto fail = [&](int errnum) {
    return std::unexpected(SpawnError{errnum, argv.empty() ? std::string() : argv.front()});
  };
  if (argv.empty()) return fail(EINVAL);
  for (const auto& arg : argv) {
    if (has_nul(arg)) return fail(EINVAL);
  }

  // Environment of the child.
  std::vector<std::string> env_storage;
  const bool custom_env = options.env_base == EnvBase::clear || !options.env.empty();
  std::optional<std::string> child_path;  // the child's PATH when it differs from ours
  if (custom_env) {
    if (options.env_base == EnvBase::inherit) {
      for (char** e = environ; e && *e; ++e) env_storage.emplace_back(*e);
    }
    for (const auto& [key, value] : options.env) {
      if (key.empty() || key.find('=') != std::string::npos || has_nul(key) ||
          (value && has_nul(*value))) {
        return fail(EINVAL);
      }
      std::erase_if(env_storage, [&](const std::string& e) { return env_key(e) == key; });
      if (value) env_storage.push_back(key + "=" + *value);
    }
  }
  std::vector<char*> envp;
  if (custom_env) {
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  char** child_environ = custom_env ? envp.data() : environ;

  // Which file to run. posix_spawnp() searches our own PATH; when the child gets another one,
  // search that instead, as the child's own exec would.
  const std::string& program = argv.front();
  std::string resolved;
  bool search_our_path = false;
  if (program.empty()) return fail(ENOENT);
  if (program.find('/') != std::string::npos) {
    resolved = program;
  } else if (custom_env) {
    std::optional<std::string> path_value;
    for (const auto& e : env_storage) {
      if (env_key(e) == "PATH") path_value = e.substr(5);
    }
    auto matches = find_in_path(program, path_value ? *path_value : default_search_list());
    if (matches.empty()) return fail(ENOENT);
    resolved = matches.front().string();
  } else {
    resolved = program;
    search_our_path = true;
  }

  FileActions actions;
  std::array<UniqueFd, 3> parent_ends;
  std::array<UniqueFd, 3> child_ends;  // closed here once the child has its copies
  const std::array<Stdio, 3> modes{options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int stream = 0; stream < 3; ++stream) {
    switch (modes[stream]) {
      case Stdio::inherit:
        break;
      case Stdio::null:
        if (int rc = ::posix_spawn_file_actions_addopen(actions.get(), stream, "/dev/null",
                                                        stream == 0 ? O_RDONLY : O_WRONLY, 0);
            rc != 0) {
          return fail(rc);
        }
        break;
      case Stdio::pipe: {
        auto ends = make_pipe();
        if (!ends) return fail(ends.error());
        // Index 0 is the read end: the child reads stdin, the parent reads stdout/stderr.
        const int child_index = stream == 0 ? 0 : 1;
        child_ends[stream] = std::move((*ends)[child_index]);
        parent_ends[stream] = std::move((*ends)[1 - child_index]);
        if (int rc =
                ::posix_spawn_file_actions_adddup2(actions.get(), child_ends[stream].get(), stream);
            rc != 0) {
          return fail(rc);
        }
        break;
      }
    }
  }
  if (options.cwd) {
    if (has_nul(options.cwd->native())) return fail(EINVAL);
    if (int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd->c_str());
        rc != 0) {
      return fail(rc);
    }
  }
  // Descriptors that some library opened without close-on-exec must not leak either.
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); rc != 0) {
    return fail(rc);
  }

  SpawnAttr attr;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.group == Group::own) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(attr.get(), 0);
  }
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(attr.get(), &none);
  sigset_t all;
  sigfillset(&all);
  ::posix_spawnattr_setsigdefault(attr.get(), &all);
  ::posix_spawnattr_setflags(attr.get(), flags);

  std::vector<char*> c_argv;
  c_argv.reserve(argv.size() + 1);
  for (const auto& arg : argv) c_argv.push_back(const_cast<char*>(arg.c_str()));
  c_argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = search_our_path ? ::posix_spawnp(&pid, resolved.c_str(), actions.get(), attr.get(),
                                            c_argv.data(), child_environ)
                           : ::posix_spawn(&pid, resolved.c_str(), actions.get(), attr.get(),
                                           c_argv.data(), child_environ);
  if (rc != 0) return fail(rc);

  Child child;
  child.m_pid = pid;
  child.m_pidfd.reset(::pidfd_open(pid, 0));
  child.m_group = options.group;
  child.m_stdin = std::move(parent_ends[0]);
  child.m_stdout = std::move(parent_ends[1]);
  child.m_stderr = std::move(parent_ends[2]);
  return child;
}

std::vector<fs::path> find_in_path(std::string_view name) {
  const char* value = std::getenv("PATH");
  return find_in_path(name, value ? std::string(value) : default_search_list());
}

std::vector<fs::path> find_in_path(std::string_view name, std::string_view search_list) {
  std::vector<fs::path> found;
  if (name.empty()) return found;
  if (name.find('/') != std::string_view::npos) {
    if (is_executable_file(fs::path(name))) found.emplace_back(name);
    return found;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = search_list.find(':', start);
    const std::string_view folder = search_list.substr(start, colon - start);
    // An empty entry would mean the working folder; programs are never taken from there.
    if (!folder.empty()) {
      fs::path candidate = fs::path(folder) / name;
      if (std::find(found.begin(), found.end(), candidate) == found.end() &&
          is_executable_file(candidate)) {
        found.push_back(std::move(candidate));
      }
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return found;
}

std::expected<std::string, Error> read_all(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return text;
    } else if (errno != EINTR) {
      return std::unexpected(Error::from_errno(errno));
    }
  }
}

}  // namespace velqo::core::process
