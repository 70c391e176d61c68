#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> unsupported_commands() {
  return {};
}

}  // namespace velqo::plugins
