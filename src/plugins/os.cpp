#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> os_commands() {
  return {};
}

}  // namespace velqo::plugins
