#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> log_commands() {
  return {};
}

}  // namespace velqo::plugins
