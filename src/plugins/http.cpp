#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> http_commands() {
  return {};
}

}  // namespace velqo::plugins
