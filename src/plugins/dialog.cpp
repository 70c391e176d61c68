#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> dialog_commands() {
  return {};
}

}  // namespace velqo::plugins
