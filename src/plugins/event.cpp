#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> event_commands() {
  return {};
}

}  // namespace velqo::plugins
