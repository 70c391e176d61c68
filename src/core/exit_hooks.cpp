#include "core/exit_hooks.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "core/immortal.hpp"
#include "core/log.hpp"

namespace velqo::core {
namespace {

struct Hooks {
  // Held while a hook's work runs, so that its owner's destructor waits for it.
  std::recursive_mutex mutex;
  std::uint64_t next = 0;
  std::map<std::uint64_t, std::function<void()>> work;
};

Hooks& hooks() {
  static Immortal<Hooks> instance;
  return *instance;
}

}  // namespace

ExitHook::ExitHook(std::function<void()> work) {
  Hooks& h = hooks();
  const std::scoped_lock lock(h.mutex);
  m_id = h.next++;
  h.work.emplace(m_id, std::move(work));
}

ExitHook::~ExitHook() {
  Hooks& h = hooks();
  const std::scoped_lock lock(h.mutex);
  h.work.erase(m_id);
}

void run_exit_hooks() noexcept {
  Hooks& h = hooks();
  const std::scoped_lock lock(h.mutex);
  auto work = std::exchange(h.work, {});
  for (auto& [id, fn] : work) {
    try {
      fn();
    } catch (const std::exception& e) {
      log::logger("app").error("work before the exit failed: {}", e.what());
    }
  }
}

}  // namespace velqo::core
