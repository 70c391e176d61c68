#include "plugins/resources.hpp"

#include "plugins/catalogue.hpp"

namespace velqo::plugins {

bool ResourceTable::close(Id id) {
  std::shared_ptr<void> dropped;  // released outside the lock
  auto table = m_table.lock();
  auto it = table->objects.find(id);
  if (it == table->objects.end()) return false;
  dropped = std::move(it->second.object);
  table->objects.erase(it);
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
