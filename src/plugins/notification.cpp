// The notification plugin: notifications through the desktop's notification service. The
// desktop asks no permission of a program, so permission is always granted. Scheduling,
// channels, action types, listeners and the lists of pending and delivered notifications are
// phone features that this platform does not have.
#include <optional>
#include <string>
#include <utility>

#include "core/json_read.hpp"
#include "platform/desktop.hpp"
#include "plugins/catalogue.hpp"

namespace velqo::plugins {
namespace {

struct NotifyArgs {
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> icon;
};

}  // namespace
}  // namespace velqo::plugins

namespace velqo::core::json {

template <>
struct Record<plugins::NotifyArgs> {
  static constexpr std::string_view name = "NotificationOptions";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields = std::make_tuple(field("title", &plugins::NotifyArgs::title),
                                                 field("body", &plugins::NotifyArgs::body),
                                                 field("icon", &plugins::NotifyArgs::icon));
};

}  // namespace velqo::core::json

namespace velqo::plugins {
namespace {

constexpr std::string_view kGranted = "\"granted\"";

// notify and show: {options: {title, body?, icon?}}.
Result<platform::Desktop*> desktop_of(const Call& call) {
  if (call.services.desktop == nullptr)
    return std::unexpected(std::string("notifications are not available"));
  return call.services.desktop;
}

Answer notify(Call& call, platform::Desktop* desktop, NotifyArgs options) {
  platform::Notification notification{
      .title = std::move(options.title),
      .body = options.body.value_or(""),
      .icon = std::move(options.icon),
  };
  desktop->notify(std::move(notification), [resolver = call.defer()](Result<void> shown) mutable {
    if (shown)
      resolver.resolve(null_answer());
    else
      resolver.reject_text(shown.error());
  });
  return null_answer();
}

Answer is_permission_granted(Call& /*call*/) {
  return "true";
}

Answer granted(Call& /*call*/) {
  return std::string(kGranted);
}

// The state of each permission the plugin knows: only the one to show notifications.
Answer check_permissions(Call& /*call*/) {
  return "{\"display\":" + std::string(kGranted) + "}";
}

Answer not_supported(Call& /*call*/) {
  return std::unexpected(std::string("not supported on this platform"));
}

constexpr Body kNotify = &bind<notify, Read<desktop_of>, Arg<"options", NotifyArgs>>;

constexpr Command kCommands[] = {
    {"plugin:notification|batch", Runs::inline_call, &not_supported},
    {"plugin:notification|cancel", Runs::inline_call, &not_supported},
    {"plugin:notification|check_permissions", Runs::inline_call, &check_permissions},
    {"plugin:notification|create_channel", Runs::inline_call, &not_supported},
    {"plugin:notification|delete_channel", Runs::inline_call, &not_supported},
    {"plugin:notification|get_active", Runs::inline_call, &not_supported},
    {"plugin:notification|get_pending", Runs::inline_call, &not_supported},
    {"plugin:notification|is_permission_granted", Runs::inline_call, &is_permission_granted},
    {"plugin:notification|list_channels", Runs::inline_call, &not_supported},
    {"plugin:notification|notify", Runs::inline_call, kNotify},
    {"plugin:notification|permission_state", Runs::inline_call, &granted},
    {"plugin:notification|register_action_types", Runs::inline_call, &not_supported},
    {"plugin:notification|register_listener", Runs::inline_call, &not_supported},
    {"plugin:notification|remove_active", Runs::inline_call, &not_supported},
    {"plugin:notification|request_permission", Runs::inline_call, &granted},
    {"plugin:notification|show", Runs::inline_call, kNotify},
};

}  // namespace

std::span<const Command> notification_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
