#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> notification_commands() {
  return {};
}

}  // namespace velqo::plugins
