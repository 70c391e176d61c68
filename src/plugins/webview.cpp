#include "plugins/catalogue.hpp"

namespace velqo::plugins {

std::span<const Command> webview_commands() {
  return {};
}

}  // namespace velqo::plugins
