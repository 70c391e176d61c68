#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> app_commands() {
  return {};
}

}  // namespace velqo::plugins
