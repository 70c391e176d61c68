#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> positioner_commands() {
  return {};
}

}  // namespace velqo::plugins
