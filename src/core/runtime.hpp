// The command runtime: a task pool for task commands and long work, a blocking pool for work
// that waits on the outside world (SQLite, child processes, SMTP, keyring, transfers), and a
// timer. Both pools grow on demand up to a generous bound, because task bodies do wait (on
// locks, servers, child processes) and a pool sized to the cores would starve; idle threads
// above a small core go away after a while. Timers never hold a thread while they wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace velqo::core {

class Runtime {
 public:
  using Job = std::move_only_function<void()>;
  using TimerId = std::uint64_t;

  struct Options {
    std::size_t max_task_threads = 512;
    std::size_t max_blocking_threads = 512;
    std::chrono::milliseconds idle_timeout{10'000};
  };

  Runtime();
  explicit Runtime(Options options);
  // Stops accepting work, cancels pending timers, lets running and queued jobs finish, joins.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs the job on the task pool. A job that throws is caught and logged; it never ends the
  // process.
  void spawn(Job job);
  // Runs the job on the blocking pool.
  void spawn_blocking(Job job);

  // Runs fn on the blocking pool and waits for its result (from a task).
  template <class F>
  auto run_blocking(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> task(std::forward<F>(fn));
    auto result = task.get_future();
    spawn_blocking([t = std::move(task)]() mutable { t(); });
    return result.get();
  }

  // Runs the job on the task pool once the delay has passed.
  TimerId run_after(std::chrono::milliseconds delay, Job job);
  // Cancels a timer that has not fired yet; true when it was cancelled.
  bool cancel(TimerId id);

  // Threads alive in each pool (for tests and diagnostics).
  [[nodiscard]] std::size_t task_threads() const;
  [[nodiscard]] std::size_t blocking_threads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace velqo::core
