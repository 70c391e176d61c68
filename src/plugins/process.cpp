// "plugin:process|...": ending the program, or starting it afresh.
#include <cstdint>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "plugins/catalogue.hpp"

namespace velqo::plugins {
namespace {

Answer exit(Call& call, std::int32_t code) {
  call.services.shell.exit(code);
  return null_answer();  // only a test's shell comes back
}

// Starts the program again with the arguments this start was given, then ends this one at once:
// the new process is still loading when this one goes, so it finds the single-instance lock
// free rather than handing its start to a process that is ending.
Answer restart(Call& call) {
  const Services& services = call.services;
  if (services.executable.empty())
    return std::unexpected(std::string("the program's path is unknown"));
  std::vector<std::string> argv{services.executable.string()};
  if (services.args.size() > 1)
    argv.insert(argv.end(), services.args.begin() + 1, services.args.end());
  core::process::Options options;
  options.stdin_mode = core::process::Stdio::null;
  auto child = core::process::spawn(argv, options);
  if (!child)
    return std::unexpected("cannot restart " + argv.front() + ": " + child.error().text());
  child->detach();
  call.services.shell.exit(0);
  return null_answer();
}

constexpr Command kCommands[] = {
    {"plugin:process|exit", Runs::inline_call, &bind<exit, Arg<"code", std::int32_t>>},
    {"plugin:process|restart", Runs::inline_call, restart},
};

}  // namespace

std::span<const Command> process_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
