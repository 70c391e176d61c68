// Menus, the tray and global shortcuts are not built on this platform: every granted command of
// theirs answers that it is not supported.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "config/grants.hpp"
#include "plugins/catalogue.hpp"

namespace velqo::plugins {
namespace {

constexpr std::string_view kPlugins[] = {"menu", "tray", "global-shortcut"};

// "plugin:<plugin>|<command>" -> "<plugin>"
std::string_view plugin_of(std::string_view key) {
  key.remove_prefix(std::string_view("plugin:").size());
  return key.substr(0, key.find('|'));
}

Answer unsupported(Call& call) {
  return std::unexpected(std::string(plugin_of(call.key())) + " is not supported on this platform");
}

}  // namespace

std::span<const Command> unsupported_commands() {
  static const std::vector<Command> commands = [] {
    std::vector<Command> list;
    for (std::string_view key : config::shared_grant_keys()) {
      if (std::ranges::find(kPlugins, plugin_of(key)) != std::end(kPlugins))
        list.push_back({key, Runs::inline_call, unsupported});
    }
    return list;
  }();
  return commands;
}

}  // namespace velqo::plugins
