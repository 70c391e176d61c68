#include "plugins/registry.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "plugins/catalogue.hpp"

namespace velqo::plugins {
namespace {

using Lister = std::span<const Command> (*)();

constexpr Lister kPlugins[] = {
    app_commands,       autostart_commands, clipboard_commands,    deep_link_commands,
    dialog_commands,    event_commands,     fs_commands,           http_commands,
    image_commands,     log_commands,       notification_commands, opener_commands,
    os_commands,        path_commands,      positioner_commands,   process_commands,
    resources_commands, shell_commands,     sql_commands,          updater_commands,
    webview_commands,   window_commands,    unsupported_commands,
};

void run(Services& services, const Command& command, platform::PluginInvocation& invocation) {
  const config::UrlScope* scope =
      invocation.scope_id ? services.context.capabilities.command_url_scope(*invocation.scope_id)
                          : nullptr;
  Call call{services, invocation, scope};
  Answer answer;
  try {
    answer = command.body(call);
  } catch (const std::exception& e) {
    core::log::logger("app").error("command {} failed: {}", command.key, e.what());
    answer = std::unexpected(std::string(e.what()));
  } catch (...) {
    answer = std::unexpected("command " + std::string(command.key) + " failed");
  }
  platform::Resolver& resolver = invocation.call.resolver;
  if (resolver.answered()) return;  // the body took it, or answered itself
  if (answer)
    resolver.resolve(std::move(*answer));
  else
    resolver.reject_text(answer.error());
}

}  // namespace

const std::string& Call::window() const {
  static const std::string none;
  return invocation.call.window ? *invocation.call.window : none;
}

std::string json_text(std::string_view text) {
  return core::json::quote(text);
}

Registry::Registry(Services& services) : m_services(services) {
  for (Lister list : kPlugins) {
    for (const Command& command : list()) m_sorted.push_back(&command);
  }
  std::ranges::sort(m_sorted, {}, &Command::key);
  const auto twice = std::ranges::adjacent_find(m_sorted, {}, &Command::key);
  if (twice != m_sorted.end())
    throw std::logic_error("plugin command listed twice: " + std::string((*twice)->key));
}

const Command* Registry::find(std::string_view key) const {
  auto it = std::ranges::lower_bound(m_sorted, key, {}, &Command::key);
  return it != m_sorted.end() && (*it)->key == key ? *it : nullptr;
}

bool Registry::dispatch(platform::PluginInvocation&& invocation) {
  const Command* command = find(invocation.call.command);
  if (command == nullptr) return false;
  switch (command->runs) {
    case Runs::inline_call:
      run(m_services, *command, invocation);
      break;
    case Runs::task:
      m_services.runtime.spawn([this, command, invocation = std::move(invocation)]() mutable {
        run(m_services, *command, invocation);
      });
      break;
    case Runs::blocking:
      m_services.runtime.spawn_blocking(
          [this, command, invocation = std::move(invocation)]() mutable {
            run(m_services, *command, invocation);
          });
      break;
  }
  return true;
}

}  // namespace velqo::plugins
