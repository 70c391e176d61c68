#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> shell_commands() {
  return {};
}

}  // namespace velqo::plugins
