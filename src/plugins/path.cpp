#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> path_commands() {
  return {};
}

}  // namespace velqo::plugins
