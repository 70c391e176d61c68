// What the installer shares between calls: the progress counters that number the records of
// "installation-progress-<id>" events, and the installations that run, one per server id, so
// that a cancellation can stop the one it names.
//
// Locks: the counters' lock is held only for a counter update (and by the cancel command while
// it delivers its record and marks the installation). An id's run lock is held for a whole
// installation; its state lock only briefly. Order: counters, then an id's state; nothing
// takes the counters' lock while holding a state lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/exit_hooks.hpp"

namespace velqo::mcp {

class InstallRegistry {
  struct Slot;

 public:
  struct Counted {
    std::uint32_t debug_id;
    std::uint32_t local_id;
  };

  // Counts one record: the global counter and the id's (created at 0 when absent).
  [[nodiscard]] Counted count(const std::string& id);
  // Sets the id's counter to 0, creating it; `under_lock` runs while the lock is held.
  template <class F>
  void reset(const std::string& id, F&& under_lock) {
    std::lock_guard lock(m_counters_mutex);
    m_counters[id] = 0;
    under_lock();
  }
  // Removes the id's counter (nothing when absent); `under_lock` runs while the lock is held.
  template <class F>
  void remove(const std::string& id, F&& under_lock) {
    std::lock_guard lock(m_counters_mutex);
    m_counters.erase(id);
    under_lock();
  }
  void remove(const std::string& id) {
    remove(id, [] {});
  }
  [[nodiscard]] std::optional<std::uint32_t> counter(const std::string& id) const;

  // One running installation. While it lives no other installation of the same id runs.
  class Run {
   public:
    Run(Run&&) noexcept = default;
    Run& operator=(Run&&) noexcept = default;
    ~Run();

    [[nodiscard]] bool cancelled() const;
    // Lets a cancellation end the child's process group. False when the installation was
    // cancelled already: the caller ends the child itself.
    [[nodiscard]] bool watch(pid_t group);
    void unwatch();

   private:
    friend class InstallRegistry;
    Run(std::shared_ptr<Slot> slot, std::unique_lock<std::mutex> lock);
    std::shared_ptr<Slot> m_slot;
    std::unique_lock<std::mutex> m_lock;
  };

  // Waits until no other installation of the id runs, then starts one.
  [[nodiscard]] Run begin(const std::string& id);
  // Marks the running installation of the id, if there is one, as cancelled and ends its child
  // program. Gives the number of installations of the id begun so far.
  std::uint64_t cancel(const std::string& id);
  // Waits until no installation of the id runs, then calls fn(installations begun so far)
  // while none can begin.
  void when_idle(const std::string& id, const std::function<void(std::uint64_t)>& fn);

 private:
  std::shared_ptr<Slot> slot(const std::string& id);

  mutable std::mutex m_counters_mutex;
  std::uint32_t m_global = 0;
  std::unordered_map<std::string, std::uint32_t> m_counters;

  std::mutex m_slots_mutex;
  std::unordered_map<std::string, std::shared_ptr<Slot>> m_slots;
  // A quick exit ends the child programs (npm, the compiler) of running installations, which
  // run in process groups of their own and would otherwise outlive the program.
  core::ExitHook m_exit_hook{[this] { end_children(); }};
  void end_children();
};

}  // namespace velqo::mcp
