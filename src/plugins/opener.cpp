#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> opener_commands() {
  return {};
}

}  // namespace velqo::plugins
