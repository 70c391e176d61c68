#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> clipboard_commands() {
  return {};
}

}  // namespace velqo::plugins
