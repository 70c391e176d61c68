#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> sql_commands() {
  return {};
}

}  // namespace velqo::plugins
