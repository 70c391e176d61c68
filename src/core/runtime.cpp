#include "core/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>

#include <queue>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/guarded.hpp"
#include "core/log.hpp"

namespace velqo::core {
namespace {

// Threads each pool keeps even when idle, so that a burst after a quiet spell does not always
// pay for thread start-up.
constexpr std::size_t core_threads = 2;

void run_guarded(Runtime::Job& job, std::string_view pool) {
  try {
    job();
  } catch (const std::exception& e) {
    log::logger("app").error("{} job failed: {}", pool, e.what());
  } catch (...) {
    log::logger("app").error("{} job failed with an unknown exception", pool);
  }
}

// A pool that grows on demand: a job goes to an idle thread when there is one, else to a new
// thread while below the maximum, else it waits in the queue. Threads above the core leave
// after idle_timeout without work.
class Pool {
 public:
  Pool(std::string_view name, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
      : m_name(name), m_max(std::max<std::size_t>(max_threads, 1)), m_idle_timeout(idle_timeout) {}

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  ~Pool() { shut_down(); }

  void submit(Runtime::Job job) {
    std::vector<std::thread> finished;
    {
      auto state = m_state.lock();
      if (state->closed) {
        // The pool is gone: the job is dropped (outside the lock, its captures may call back).
        state.unlock();
        return;
      }
      state->queue.push_back(std::move(job));
      if (state->queue.size() <= state->idle) {
        m_wake.notify_one();
      } else if (state->threads.size() < m_max) {
        start_thread(*state);
      }
      finished.swap(state->finished);
    }
    for (auto& t : finished) t.join();
  }

  [[nodiscard]] std::size_t threads() const {
    const auto state = m_state.lock();
    return state->threads.size();
  }

  // Runs what is queued, then joins every thread. Jobs submitted meanwhile (by running jobs) are
  // still run; jobs submitted afterwards are dropped.
  void shut_down() {
    {
      const auto state = m_state.lock();
      if (state->closed) return;
      state->stopping = true;
    }
    m_wake.notify_all();
    for (;;) {
      std::vector<std::thread> to_join;
      {
        auto state = m_state.lock();
        for (auto& [id, t] : state->threads) to_join.push_back(std::move(t));
        state->threads.clear();
        for (auto& t : state->finished) to_join.push_back(std::move(t));
        state->finished.clear();
        if (to_join.empty()) {
          if (state->queue.empty()) {
            state->closed = true;
            break;
          }
          // Queued by a job that ran while the last thread was leaving: run it here.
          Runtime::Job job = std::move(state->queue.front());
          state->queue.pop_front();
          state.unlock();
          run_guarded(job, m_name);
          continue;
        }
      }
      for (auto& t : to_join) t.join();
    }
  }

 private:
  struct State {
    std::deque<Runtime::Job> queue;
    std::unordered_map<std::thread::id, std::thread> threads;
    std::vector<std::thread> finished;  // threads that left and wait to be joined
    std::size_t idle = 0;               // threads waiting for work
    bool stopping = false;
    bool closed = false;
  };

  // Called with the state locked; the new thread waits for the lock before looking at the queue.
  void start_thread(State& state) {
    try {
      std::thread t([this] { work(); });
      auto id = t.get_id();
      state.threads.emplace(id, std::move(t));
    } catch (const std::system_error& e) {
      // The job stays queued for the threads that exist (or for shut_down()).
      log::logger("app").error("cannot start a {} thread: {}", m_name, e.what());
    }
  }

  void work() {
    auto state = m_state.lock();
    for (;;) {
      if (!state->queue.empty()) {
        Runtime::Job job = std::move(state->queue.front());
        state->queue.pop_front();
        state.unlock();
        run_guarded(job, m_name);
        job = nullptr;  // captures are released before the lock is taken again
        state.relock();
        continue;
      }
      if (state->stopping) return;  // shut_down() joins us
      ++state->idle;
      bool has_work = m_wake.wait_for(state.held(), m_idle_timeout, [&state] {
        return !state->queue.empty() || state->stopping;
      });
      --state->idle;
      if (has_work || state->threads.size() <= core_threads) continue;
      // Idle for too long: leave, and let the next submit() or shut_down() join us.
      auto node = state->threads.extract(std::this_thread::get_id());
      if (node.empty()) return;  // already taken by shut_down()
      state->finished.push_back(std::move(node.mapped()));
      return;
    }
  }

  const std::string_view m_name;
  const std::size_t m_max;
  const std::chrono::milliseconds m_idle_timeout;

  core::Guarded<State> m_state;
  std::condition_variable m_wake;
};

// One thread that sleeps until the earliest deadline and hands due jobs to the task pool.
// Cancelled timers leave their heap entry behind; it is skipped when it comes up.
class Timer {
 public:
  explicit Timer(Pool& target) : m_target(target) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { shut_down(); }

  Runtime::TimerId add(std::chrono::milliseconds delay, Runtime::Job job) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::max(delay, std::chrono::milliseconds::zero());
    auto state = m_state.lock();
    const Runtime::TimerId id = ++state->last_id;
    if (state->stopped) {
      state.unlock();
      return id;  // dropped: the runtime is going away
    }
    if (!state->thread.joinable()) state->thread = std::thread([this] { loop(); });
    const bool earliest = state->heap.empty() || deadline < state->heap.top().deadline;
    state->jobs.emplace(id, std::move(job));
    state->heap.push(Entry{deadline, id});
    compact(*state);
    if (earliest) m_changed.notify_one();
    return id;
  }

  bool cancel(Runtime::TimerId id) {
    Runtime::Job job;
    const auto state = m_state.lock();
    auto it = state->jobs.find(id);
    if (it == state->jobs.end()) return false;
    job = std::move(it->second);
    state->jobs.erase(it);
    // `job` is destroyed after the lock is released (declared before the guard).
    return true;
  }

  void shut_down() {
    std::unordered_map<Runtime::TimerId, Runtime::Job> dropped;
    std::thread thread;
    {
      const auto state = m_state.lock();
      state->stopped = true;
      dropped.swap(state->jobs);
      state->heap = {};
      thread = std::move(state->thread);
    }
    m_changed.notify_all();
    if (thread.joinable()) thread.join();
  }

 private:
  struct Entry {
    std::chrono::steady_clock::time_point deadline;
    Runtime::TimerId id;
    // std::priority_queue keeps the greatest on top; invert for the earliest deadline, and
    // keep timers with the same deadline in the order they were added.
    bool operator<(const Entry& other) const {
      if (deadline != other.deadline) return deadline > other.deadline;
      return id > other.id;
    }
  };
  struct State {
    std::priority_queue<Entry> heap;
    std::unordered_map<Runtime::TimerId, Runtime::Job> jobs;
    Runtime::TimerId last_id = 0;
    bool stopped = false;
    std::thread thread;
  };

  // Drops heap entries of cancelled timers once they dominate, so that a program that keeps
  // setting and cancelling far timers does not grow the heap without bound.
  void compact(State& state) {
    if (state.heap.size() < 64 || state.heap.size() <= 2 * state.jobs.size()) return;
    std::vector<Entry> live;
    live.reserve(state.jobs.size());
    while (!state.heap.empty()) {
      if (state.jobs.contains(state.heap.top().id)) live.push_back(state.heap.top());
      state.heap.pop();
    }
    state.heap = std::priority_queue<Entry>(std::less<Entry>(), std::move(live));
  }

  void loop() {
    auto state = m_state.lock();
    while (!state->stopped) {
      if (state->heap.empty()) {
        m_changed.wait(state.held());
        continue;
      }
      const Entry next = state->heap.top();
      if (std::chrono::steady_clock::now() < next.deadline) {
        m_changed.wait_until(state.held(), next.deadline);
        continue;
      }
      state->heap.pop();
      auto it = state->jobs.find(next.id);
      if (it == state->jobs.end()) continue;  // cancelled
      Runtime::Job job = std::move(it->second);
      state->jobs.erase(it);
      state.unlock();
      m_target.submit(std::move(job));
      state.relock();
    }
  }

  Pool& m_target;
  core::Guarded<State> m_state;
  std::condition_variable m_changed;
};

}  // namespace

struct Runtime::Impl {
  explicit Impl(const Options& options)
      : blocking("blocking", options.max_blocking_threads, options.idle_timeout),
        tasks("task", options.max_task_threads, options.idle_timeout),
        timer(tasks) {}

  // Destroyed in reverse order: the timer first (pending timers dropped), then the task pool
  // (whose jobs may still hand work to the blocking pool), then the blocking pool.
  Pool blocking;
  Pool tasks;
  Timer timer;
};

Runtime::Runtime() : Runtime(Options{}) {}
Runtime::Runtime(Options options) : m_impl(std::make_unique<Impl>(options)) {}

Runtime::~Runtime() {
  m_impl->timer.shut_down();
  m_impl->tasks.shut_down();
  m_impl->blocking.shut_down();
}

void Runtime::spawn(Job job) {
  m_impl->tasks.submit(std::move(job));
}
void Runtime::spawn_blocking(Job job) {
  m_impl->blocking.submit(std::move(job));
}

Runtime::TimerId Runtime::run_after(std::chrono::milliseconds delay, Job job) {
  return m_impl->timer.add(delay, std::move(job));
}

bool Runtime::cancel(TimerId id) {
  return m_impl->timer.cancel(id);
}

std::size_t Runtime::task_threads() const {
  return m_impl->tasks.threads();
}
std::size_t Runtime::blocking_threads() const {
  return m_impl->blocking.threads();
}

}  // namespace velqo::core
