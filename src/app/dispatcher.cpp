#include "app/dispatcher.hpp"

#include <exception>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace velqo::app {
namespace {

void run(App& app, const Command& command, platform::Invocation& call) {
  Answer answer;
  if (command.needs == Needs::window && !call.window) {
    answer = std::unexpected("command " + call.command + " can only be called from a window");
  } else {
    // A body that throws still answers: the exception's text rejects the call.
    Context ctx{app, call};
    try {
      answer = command.handler(ctx);
      if (ctx.leave_unanswered) return;
    } catch (const std::exception& e) {
      core::log::logger("app").error("command {} failed: {}", call.command, e.what());
      answer = std::unexpected(std::string(e.what()));
    } catch (...) {
      core::log::logger("app").error("command {} failed", call.command);
      answer = std::unexpected(std::string("command ") + call.command + " failed");
    }
    // A body that deferred answers through the resolver it took.
    if (call.resolver.answered()) return;
  }
  if (answer)
    call.resolver.resolve(std::move(*answer));
  else
    call.resolver.reject_text(answer.error());
}

}  // namespace

void dispatch(App& app, const Command& command, platform::Invocation&& call) {
  switch (command.runs) {
    case Runs::inline_call:
      run(app, command, call);
      return;
    case Runs::task:
      app.runtime.spawn(
          [&app, &command, call = std::move(call)]() mutable { run(app, command, call); });
      return;
    case Runs::blocking:
      app.runtime.spawn_blocking(
          [&app, &command, call = std::move(call)]() mutable { run(app, command, call); });
      return;
  }
}

bool invoke_handler(App& app, platform::Invocation&& call) {
  const Command* command = find_command(call.command);
  if (command == nullptr) return false;
  dispatch(app, *command, std::move(call));
  return true;
}

}  // namespace velqo::app
