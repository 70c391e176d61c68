#include "app/events.hpp"

namespace velqo::app {

void EventRegistry::subscribe(std::string event, std::string listener) {
  m_tables.lock()->subscriptions[std::move(event)].push_back(std::move(listener));
}

void EventRegistry::queue_event_for_listeners(std::string_view event, core::json::Value payload) {
  auto tables = m_tables.lock();
  auto subscription = tables->subscriptions.find(event);
  if (subscription == tables->subscriptions.end()) return;
  for (const std::string& listener : subscription->second) {
    std::string key;
    key.reserve(event.size() + 1 + listener.size());
    key.append(event).append("_").append(listener);
    auto& queue = tables->queues[std::move(key)];
    queue.push_back(payload);
    while (queue.size() > kMaxQueued) queue.pop_front();
  }
}

std::vector<core::json::Value> EventRegistry::queued(std::string_view event,
                                                     std::string_view listener) const {
  std::string key;
  key.append(event).append("_").append(listener);
  auto tables = m_tables.lock();
  auto it = tables->queues.find(key);
  if (it == tables->queues.end()) return {};
  return {it->second.begin(), it->second.end()};
}

std::size_t EventRegistry::queue_count() const {
  return m_tables.lock()->queues.size();
}

EventRegistry& event_registry() {
  static EventRegistry registry;
  return registry;
}

}  // namespace velqo::app
