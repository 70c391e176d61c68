#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> image_commands() {
  return {};
}

}  // namespace velqo::plugins
