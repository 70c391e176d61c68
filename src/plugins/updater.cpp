#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> updater_commands() {
  return {};
}

}  // namespace velqo::plugins
