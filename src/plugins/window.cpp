#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> window_commands() {
  return {};
}

}  // namespace velqo::plugins
