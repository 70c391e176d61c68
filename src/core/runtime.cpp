#include "core/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <queue>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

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
      std::unique_lock lock(m_mutex);
      if (m_closed) {
        // The pool is gone: the job is dropped (outside the lock, its captures may call back).
        lock.unlock();
        return;
      }
      m_queue.push_back(std::move(job));
      if (m_queue.size() <= m_idle) {
        m_wake.notify_one();
      } else if (m_threads.size() < m_max) {
        start_thread();
      }
      finished.swap(m_finished);
    }
    for (auto& t : finished) t.join();
  }

  [[nodiscard]] std::size_t threads() const {
    std::lock_guard lock(m_mutex);
    return m_threads.size();
  }

  // Runs what is queued, then joins every thread. Jobs submitted meanwhile (by running jobs) are
  // still run; jobs submitted afterwards are dropped.
  void shut_down() {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return;
      m_stopping = true;
    }
    m_wake.notify_all();
    for (;;) {
      std::vector<std::thread> to_join;
      {
        std::unique_lock lock(m_mutex);
        for (auto& [id, t] : m_threads) to_join.push_back(std::move(t));
        m_threads.clear();
        for (auto& t : m_finished) to_join.push_back(std::move(t));
        m_finished.clear();
        if (to_join.empty()) {
          if (m_queue.empty()) {
            m_closed = true;
            break;
          }
          // Queued by a job that ran while the last thread was leaving: run it here.
          Runtime::Job job = std::move(m_queue.front());
          m_queue.pop_front();
          lock.unlock();
          run_guarded(job, m_name);
          continue;
        }
      }
      for (auto& t : to_join) t.join();
    }
  }

 private:
  // Called with m_mutex held; the new thread waits for it before looking at the queue.
  void start_thread() {
    try {
      std::thread t([this] { work(); });
      auto id = t.get_id();
      m_threads.emplace(id, std::move(t));
    } catch (const std::system_error& e) {
      // The job stays queued for the threads that exist (or for shut_down()).
      log::logger("app").error("cannot start a {} thread: {}", m_name, e.what());
    }
  }

  void work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (!m_queue.empty()) {
        Runtime::Job job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        run_guarded(job, m_name);
        job = nullptr;  // captures are released before the lock is taken again
        lock.lock();
        continue;
      }
      if (m_stopping) return;  // shut_down() joins us
      ++m_idle;
      bool has_work =
          m_wake.wait_for(lock, m_idle_timeout, [this] { return !m_queue.empty() || m_stopping; });
      --m_idle;
      if (has_work || m_threads.size() <= core_threads) continue;
      // Idle for too long: leave, and let the next submit() or shut_down() join us.
      auto node = m_threads.extract(std::this_thread::get_id());
      if (node.empty()) return;  // already taken by shut_down()
      m_finished.push_back(std::move(node.mapped()));
      return;
    }
  }

  const std::string_view m_name;
  const std::size_t m_max;
  const std::chrono::milliseconds m_idle_timeout;

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Runtime::Job> m_queue;
  std::unordered_map<std::thread::id, std::thread> m_threads;
  std::vector<std::thread> m_finished;  // threads that left and wait to be joined
  std::size_t m_idle = 0;               // threads waiting for work
  bool m_stopping = false;
  bool m_closed = false;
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
    std::unique_lock lock(m_mutex);
    const Runtime::TimerId id = ++m_last_id;
    if (m_stopped) {
      lock.unlock();
      return id;  // dropped: the runtime is going away
    }
    if (!m_thread.joinable()) m_thread = std::thread([this] { loop(); });
    const bool earliest = m_heap.empty() || deadline < m_heap.top().deadline;
    m_jobs.emplace(id, std::move(job));
    m_heap.push(Entry{deadline, id});
    compact();
    if (earliest) m_changed.notify_one();
    return id;
  }

  bool cancel(Runtime::TimerId id) {
    Runtime::Job job;
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(id);
    if (it == m_jobs.end()) return false;
    job = std::move(it->second);
    m_jobs.erase(it);
    // `job` is destroyed after the lock is released (declared before the guard).
    return true;
  }

  void shut_down() {
    std::unordered_map<Runtime::TimerId, Runtime::Job> dropped;
    std::thread thread;
    {
      std::lock_guard lock(m_mutex);
      m_stopped = true;
      dropped.swap(m_jobs);
      m_heap = {};
      thread = std::move(m_thread);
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

  // Drops heap entries of cancelled timers once they dominate, so that a program that keeps
  // setting and cancelling far timers does not grow the heap without bound.
  void compact() {
    if (m_heap.size() < 64 || m_heap.size() <= 2 * m_jobs.size()) return;
    std::vector<Entry> live;
    live.reserve(m_jobs.size());
    while (!m_heap.empty()) {
      if (m_jobs.contains(m_heap.top().id)) live.push_back(m_heap.top());
      m_heap.pop();
    }
    m_heap = std::priority_queue<Entry>(std::less<Entry>(), std::move(live));
  }

  void loop() {
    std::unique_lock lock(m_mutex);
    while (!m_stopped) {
      if (m_heap.empty()) {
        m_changed.wait(lock);
        continue;
      }
      const Entry next = m_heap.top();
      if (std::chrono::steady_clock::now() < next.deadline) {
        m_changed.wait_until(lock, next.deadline);
        continue;
      }
      m_heap.pop();
      auto it = m_jobs.find(next.id);
      if (it == m_jobs.end()) continue;  // cancelled
      Runtime::Job job = std::move(it->second);
      m_jobs.erase(it);
      lock.unlock();
      m_target.submit(std::move(job));
      lock.lock();
    }
  }

  Pool& m_target;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::priority_queue<Entry> m_heap;
  std::unordered_map<Runtime::TimerId, Runtime::Job> m_jobs;
  Runtime::TimerId m_last_id = 0;
  bool m_stopped = false;
  std::thread m_thread;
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
