// The one door for the pages' IPC calls: selects a command of the table by name, reads its
// arguments, runs it inline or as a task, and answers the call exactly once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/state.hpp"
#include "platform/command_row.hpp"
#include "platform/ipc.hpp"

namespace velqo::app {

using core::Answer;
using core::Result;
using platform::Runs;

enum class Needs : std::uint8_t {
  nothing,
  window,  // must be called from a page in a window
};

struct Context {
  App& app;
  platform::Invocation& call;
  // Set by a body that must never answer (the program ends under it); the returned answer is
  // then dropped and the page's call stays pending.
  bool leave_unanswered = false;

  // Reads one argument, with the common rejection text (defined in app/arguments.hpp).
  template <class T>
  [[nodiscard]] Result<T> arg(std::string_view key) const;

  // For a body that answers later, from any thread: takes the call's resolver, which answers the
  // page once (a second answer is ignored); whatever the body then returns is dropped.
  [[nodiscard]] platform::Resolver defer() { return std::move(call.resolver); }
};

using Handler = Answer (*)(Context&);

struct Command {
  std::string_view name;
  Runs runs;
  Needs needs;
  Handler handler;
};

// The command with exactly this name, or nullptr.
[[nodiscard]] const Command* find_command(std::string_view name);

// True when the name is one of the table's commands (the call is then answered exactly once,
// now or later from a task). False leaves the call unanswered for the shell, which rejects it
// with "Command <name> not found".
bool invoke_handler(App& app, platform::Invocation&& call);

// Runs one row for a call: inline now, or as a task on the runtime.
void dispatch(App& app, const Command& command, platform::Invocation&& call);

}  // namespace velqo::app
