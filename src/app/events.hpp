// Queues of event payloads kept per listener.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.hpp"
#include "core/json.hpp"

namespace velqo::app {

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
  struct Tables {
    std::map<std::string, std::vector<std::string>, std::less<>> subscriptions;
    std::map<std::string, std::deque<core::json::Value>, std::less<>> queues;
  };
  core::Guarded<Tables> m_tables;
};

// The process-wide registry, created on first use. The program itself subscribes nobody.
[[nodiscard]] EventRegistry& event_registry();

inline void queue_event_for_listeners(std::string_view event, core::json::Value payload) {
  event_registry().queue_event_for_listeners(event, std::move(payload));
}

}  // namespace velqo::app
