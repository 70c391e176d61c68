#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> process_commands() {
  return {};
}

}  // namespace velqo::plugins
