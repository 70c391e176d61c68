// Progress events to the page, and the per-listener queues kept beside them.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "mcp/progress.hpp"

namespace velqo::platform {
class Events;
}

namespace velqo::app {

// The record as one compact JSON object, members in a fixed order, absent ones as null.
[[nodiscard]] std::string progress_json(const mcp::InstallationProgress& progress);

// Sends the record to every page and every listener under the event name.
[[nodiscard]] std::expected<void, std::string> emit_progress_event(
    platform::Events& shell, std::string_view event, const mcp::InstallationProgress& progress);

// Queues of event payloads per listener, at most kMaxQueued each (the oldest goes first).
class EventRegistry {
 public:
  static constexpr std::size_t kMaxQueued = 100;

  void subscribe(std::string event, std::string listener);
  void queue_event_for_listeners(std::string_view event, core::json::Value payload);
  // Copy of the queue of one listener for one event (empty when there is none).
  [[nodiscard]] std::vector<core::json::Value> queued(std::string_view event,
                                                      std::string_view listener) const;
  [[nodiscard]] std::size_t queue_count() const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::vector<std::string>, std::less<>> m_subscriptions;
  std::map<std::string, std::deque<core::json::Value>, std::less<>> m_queues;
};

// The process-wide registry, created on first use. The program itself subscribes nobody.
[[nodiscard]] EventRegistry& event_registry();

inline void queue_event_for_listeners(std::string_view event, core::json::Value payload) {
  event_registry().queue_event_for_listeners(event, std::move(payload));
}

}  // namespace velqo::app
