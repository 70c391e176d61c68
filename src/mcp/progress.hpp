// The installer's progress record, sent to the page as "installation-progress-<id>" events.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velqo::platform {
class Events;
}

namespace velqo::mcp {

struct InstallationProgress {
  std::string phase;
  std::string message;
  std::int32_t percent = 0;
  bool error = false;
  std::uint64_t timestamp = 0;
  std::optional<std::uint32_t> debug_id;
  std::optional<std::uint32_t> local_id;
  std::optional<bool> cancelled;
};

// The record as one compact JSON object, members in a fixed order, absent ones as null.
[[nodiscard]] std::string progress_json(const InstallationProgress& progress);

// Sends the record to every page and every listener under the event name.
[[nodiscard]] std::expected<void, std::string> emit_progress_event(
    platform::Events& shell, std::string_view event, const InstallationProgress& progress);

}  // namespace velqo::mcp
