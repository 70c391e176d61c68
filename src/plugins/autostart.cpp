// "plugin:autostart|...": starting the program when the user logs in (an XDG autostart entry).
#include "platform/autostart.hpp"

#include "plugins/catalogue.hpp"

namespace velqo::plugins {
namespace {

Result<platform::Autostart*> autostart_of(Call& call) {
  if (call.services.autostart == nullptr)
    return std::unexpected(std::string("start at log-in is not available"));
  return call.services.autostart;
}

Answer enable(Call&, platform::Autostart* autostart) {
  if (auto done = autostart->enable(); !done) return std::unexpected(done.error().message);
  return null_answer();
}

Answer disable(Call&, platform::Autostart* autostart) {
  if (auto done = autostart->disable(); !done) return std::unexpected(done.error().message);
  return null_answer();
}

Answer is_enabled(Call&, platform::Autostart* autostart) {
  return std::string(autostart->is_enabled() ? "true" : "false");
}

using AutostartOf = platform::Read<autostart_of>;

constexpr Command kCommands[] = {
    {"plugin:autostart|disable", Runs::blocking, &bind<disable, AutostartOf>},
    {"plugin:autostart|enable", Runs::blocking, &bind<enable, AutostartOf>},
    {"plugin:autostart|is_enabled", Runs::blocking, &bind<is_enabled, AutostartOf>},
};

}  // namespace

std::span<const Command> autostart_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
