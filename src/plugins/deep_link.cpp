#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> deep_link_commands() {
  return {};
}

}  // namespace velqo::plugins
