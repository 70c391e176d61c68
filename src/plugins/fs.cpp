#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> fs_commands() {
  return {};
}

}  // namespace velqo::plugins
