// "plugin:app|...": the application's name, version and identifier from the package
// information and the configuration.
#include "build_settings.hpp"
#include "plugins/catalogue.hpp"

namespace velqo::plugins {
namespace {

Answer name(Call& call) {
  return json_text(call.services.context.package.name);
}

Answer version(Call& call) {
  return json_text(config::to_string(call.services.context.package.version));
}

Answer identifier(Call& call) {
  return json_text(call.services.context.config.identifier);
}

// The window shell is the program's own, so its version is the program's.
Answer shell_version(Call&) {
  return json_text(build::version);
}

// How this build is shipped: a Debian package.
Answer bundle_type(Call&) {
  return json_text("deb");
}

constexpr Command kCommands[] = {
    {"plugin:app|bundle_type", Runs::inline_call, bundle_type},
    {"plugin:app|identifier", Runs::inline_call, identifier},
    {"plugin:app|name", Runs::inline_call, name},
    {"plugin:app|shell_version", Runs::inline_call, shell_version},
    {"plugin:app|version", Runs::inline_call, version},
};

}  // namespace

std::span<const Command> app_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
