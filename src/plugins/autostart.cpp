#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> autostart_commands() {
  return {};
}

}  // namespace velqo::plugins
