#include "mcp/install_registry.hpp"

#include <csignal>

namespace velqo::mcp {

struct InstallRegistry::Slot {
  std::mutex run;  // held for a whole installation
  std::mutex state;
  bool running = false;
  bool cancelled = false;
  pid_t child_group = -1;
  std::uint64_t generation = 0;
};

InstallRegistry::Counted InstallRegistry::count(const std::string& id) {
  std::lock_guard lock(m_counters_mutex);
  const std::uint32_t local = ++m_counters[id];
  return {++m_global, local};
}

std::optional<std::uint32_t> InstallRegistry::counter(const std::string& id) const {
  std::lock_guard lock(m_counters_mutex);
  const auto it = m_counters.find(id);
  if (it == m_counters.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<InstallRegistry::Slot> InstallRegistry::slot(const std::string& id) {
  std::lock_guard lock(m_slots_mutex);
  auto& s = m_slots[id];
  if (!s) s = std::make_shared<Slot>();
  return s;
}

void InstallRegistry::when_idle(const std::string& id,
                                const std::function<void(std::uint64_t)>& fn) {
  const auto s = slot(id);
  std::lock_guard run(s->run);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(s->state);
    generation = s->generation;
  }
  fn(generation);
}

InstallRegistry::Run InstallRegistry::begin(const std::string& id) {
  auto s = slot(id);
  std::unique_lock run(s->run);
  {
    std::lock_guard lock(s->state);
    s->running = true;
    s->cancelled = false;
    s->child_group = -1;
    ++s->generation;
  }
  return Run(std::move(s), std::move(run));
}

std::uint64_t InstallRegistry::cancel(const std::string& id) {
  const auto s = slot(id);
  std::lock_guard lock(s->state);
  if (s->running) {
    s->cancelled = true;
    if (s->child_group > 0) ::kill(-s->child_group, SIGKILL);
  }
  return s->generation;
}

void InstallRegistry::end_children() {
  std::lock_guard slots(m_slots_mutex);
  for (const auto& [id, s] : m_slots) {
    std::lock_guard lock(s->state);
    if (s->child_group > 0) ::kill(-s->child_group, SIGKILL);
  }
}

InstallRegistry::Run::Run(std::shared_ptr<Slot> slot, std::unique_lock<std::mutex> lock)
    : m_slot(std::move(slot)), m_lock(std::move(lock)) {}

InstallRegistry::Run::~Run() {
  if (!m_slot) return;
  std::lock_guard lock(m_slot->state);
  m_slot->running = false;
  m_slot->child_group = -1;
}

bool InstallRegistry::Run::cancelled() const {
  std::lock_guard lock(m_slot->state);
  return m_slot->cancelled;
}

bool InstallRegistry::Run::watch(pid_t group) {
  std::lock_guard lock(m_slot->state);
  if (m_slot->cancelled) return false;
  m_slot->child_group = group;
  return true;
}

void InstallRegistry::Run::unwatch() {
  std::lock_guard lock(m_slot->state);
  m_slot->child_group = -1;
}

}  // namespace velqo::mcp
