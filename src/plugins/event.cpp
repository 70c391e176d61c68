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

// The event name and the payload's JSON text (null when absent).
std::expected<std::pair<std::string, std::string>, std::string> event_and_payload(Call& call) {
  auto event = call.arg<std::string>("event");
  if (!event) return std::unexpected(event.error());
  if (auto legal = platform::check_event_name(*event); !legal)
    return std::unexpected(legal.error());
  auto payload = call.arg<std::optional<core::json::Value>>("payload");
  if (!payload) return std::unexpected(payload.error());
  return std::pair{std::move(*event), *payload ? core::json::to_string(**payload) : "null"};
}

Answer emit(Call& call) {
  auto event = event_and_payload(call);
  if (!event) return std::unexpected(event.error());
  if (auto sent = call.services.shell.emit(event->first, std::move(event->second)); !sent)
    return std::unexpected(sent.error());
  return null_answer();
}

// The target is a window label. The page's listeners hear events of every target, so the event
// reaches every trusted page; the program's own listeners hear only events to all targets.
Answer emit_to(Call& call) {
  auto target = call.arg<std::string>("target");
  if (!target) return std::unexpected(target.error());
  auto event = event_and_payload(call);
  if (!event) return std::unexpected(event.error());
  if (auto sent = call.services.shell.emit_to(*target, event->first, std::move(event->second));
      !sent)
    return std::unexpected(sent.error());
  return null_answer();
}

Answer listen(Call& call) {
  auto event = call.arg<std::string>("event");
  if (!event) return std::unexpected(event.error());
  if (auto legal = platform::check_event_name(*event); !legal)
    return std::unexpected(legal.error());
  // The page's callback for the listener; the page calls it itself.
  if (auto handler = call.arg<std::uint32_t>("handler"); !handler)
    return std::unexpected(handler.error());
  const std::uint32_t id = call.services.state<Listeners>().next_id.fetch_add(1);
  return std::to_string(id);
}

Answer unlisten(Call& call) {
  auto event = call.arg<std::string>("event");
  if (!event) return std::unexpected(event.error());
  if (auto legal = platform::check_event_name(*event); !legal)
    return std::unexpected(legal.error());
  if (auto id = call.arg<std::uint32_t>("eventId"); !id) return std::unexpected(id.error());
  return null_answer();
}

constexpr Command kCommands[] = {
    {"plugin:event|emit", Runs::inline_call, emit},
    {"plugin:event|emit_to", Runs::inline_call, emit_to},
    {"plugin:event|listen", Runs::inline_call, listen},
    {"plugin:event|unlisten", Runs::inline_call, unlisten},
};

}  // namespace

std::span<const Command> event_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
