// "plugin:event|...": events sent by a page through a command. The core page script keeps the
// page's listeners in the page itself and the shell delivers every event to each trusted page,
// so listen and unlisten only check their arguments and hand out ids here.
#include <atomic>
#include <cstdint>
#include <optional>

#include "core/json_write.hpp"
#include "plugins/catalogue.hpp"

namespace velqo::plugins {
namespace {

struct Listeners {
  std::atomic<std::uint32_t> next_id{1};
};

// The `event` argument, a legal event name (checked before the next argument is read).
Result<std::string> event_name(const Call& call) {
  auto event = VELQO_TRY(call.arg<std::string>("event"));
  VELQO_TRY(platform::check_event_name(event));
  return event;
}
using Event = Read<event_name>;
using Payload = Arg<"payload", std::optional<core::json::Value>>;

// The payload's JSON text (null when absent).
std::string payload_text(const std::optional<core::json::Value>& payload) {
  return payload ? core::json::to_string(*payload) : "null";
}

Answer emit(Call& call, std::string event, std::optional<core::json::Value> payload) {
  VELQO_TRY(call.services.shell.emit(event, payload_text(payload)));
  return null_answer();
}

// The target is a window label. The page's listeners hear events of every target, so the event
// reaches every trusted page; the program's own listeners hear only events to all targets.
Answer emit_to(Call& call, std::string target, std::string event,
               std::optional<core::json::Value> payload) {
  VELQO_TRY(call.services.shell.emit_to(target, event, payload_text(payload)));
  return null_answer();
}

// The handler is the page's callback for the listener; the page calls it itself.
Answer listen(Call& call, std::string /*event*/, std::uint32_t /*handler*/) {
  const std::uint32_t id = call.services.state<Listeners>().next_id.fetch_add(1);
  return std::to_string(id);
}

Answer unlisten(Call&, std::string /*event*/, std::uint32_t /*event_id*/) {
  return null_answer();
}

constexpr Command kCommands[] = {
    {"plugin:event|emit", Runs::inline_call, &bind<emit, Event, Payload>},
    {"plugin:event|emit_to", Runs::inline_call,
     &bind<emit_to, Arg<"target", std::string>, Event, Payload>},
    {"plugin:event|listen", Runs::inline_call, &bind<listen, Event, Arg<"handler", std::uint32_t>>},
    {"plugin:event|unlisten", Runs::inline_call,
     &bind<unlisten, Event, Arg<"eventId", std::uint32_t>>},
};

}  // namespace

std::span<const Command> event_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
