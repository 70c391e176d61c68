#include "plugins/resources.hpp"

#include "plugins/catalogue.hpp"

namespace velqo::plugins {

bool ResourceTable::close(Id id) {
  std::shared_ptr<void> dropped;  // released outside the lock
  std::lock_guard lock(m_mutex);
  auto it = m_objects.find(id);
  if (it == m_objects.end()) return false;
  dropped = std::move(it->second.object);
  m_objects.erase(it);
  return true;
}

namespace {

Answer close(Call& call, std::uint32_t rid) {
  call.services.resources.close(rid);
  return null_answer();
}

constexpr Command kCommands[] = {
    {"plugin:resources|close", Runs::inline_call, &bind<close, Arg<"rid", std::uint32_t>>},
};

}  // namespace

std::span<const Command> resources_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
