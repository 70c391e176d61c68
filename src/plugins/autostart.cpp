// "plugin:autostart|...": starting the program when the user logs in (an XDG autostart entry).
#include "platform/autostart.hpp"

#include "plugins/catalogue.hpp"

namespace velqo::plugins {
namespace {

std::expected<platform::Autostart*, std::string> autostart_of(Call& call) {
  if (call.services.autostart == nullptr)
    return std::unexpected(std::string("start at log-in is not available"));
  return call.services.autostart;
}

Answer enable(Call& call) {
  auto autostart = autostart_of(call);
  if (!autostart) return std::unexpected(autostart.error());
  if (auto done = (*autostart)->enable(); !done) return std::unexpected(done.error().message);
  return null_answer();
}

Answer disable(Call& call) {
  auto autostart = autostart_of(call);
  if (!autostart) return std::unexpected(autostart.error());
  if (auto done = (*autostart)->disable(); !done) return std::unexpected(done.error().message);
  return null_answer();
}

Answer is_enabled(Call& call) {
  auto autostart = autostart_of(call);
  if (!autostart) return std::unexpected(autostart.error());
  return std::string((*autostart)->is_enabled() ? "true" : "false");
}

constexpr Command kCommands[] = {
    {"plugin:autostart|disable", Runs::blocking, disable},
    {"plugin:autostart|enable", Runs::blocking, enable},
    {"plugin:autostart|is_enabled", Runs::blocking, is_enabled},
};

}  // namespace

std::span<const Command> autostart_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
