#include "app/events.hpp"

#include "core/json_write.hpp"
#include "platform/shell.hpp"

namespace velqo::app {

std::string progress_json(const mcp::InstallationProgress& p) {
  core::json::Writer w;
  w.begin_object()
      .member("phase", p.phase)
      .member("message", p.message)
      .member("percent", p.percent)
      .member("error", p.error)
      .member("timestamp", p.timestamp)
      .member("debug_id", p.debug_id)
      .member("local_id", p.local_id)
      .member("cancelled", p.cancelled)
      .end_object();
  return std::move(w).take();
}

std::expected<void, std::string> emit_progress_event(platform::Events& shell,
                                                     std::string_view event,
                                                     const mcp::InstallationProgress& progress) {
  return shell.emit(event, progress_json(progress));
}

void EventRegistry::subscribe(std::string event, std::string listener) {
  std::lock_guard lock(m_mutex);
  m_subscriptions[std::move(event)].push_back(std::move(listener));
}

void EventRegistry::queue_event_for_listeners(std::string_view event, core::json::Value payload) {
  std::lock_guard lock(m_mutex);
  auto subscription = m_subscriptions.find(event);
  if (subscription == m_subscriptions.end()) return;
  for (const std::string& listener : subscription->second) {
    std::string key;
    key.reserve(event.size() + 1 + listener.size());
    key.append(event).append("_").append(listener);
    auto& queue = m_queues[std::move(key)];
    queue.push_back(payload);
    while (queue.size() > kMaxQueued) queue.pop_front();
  }
}

std::vector<core::json::Value> EventRegistry::queued(std::string_view event,
                                                     std::string_view listener) const {
  std::string key;
  key.append(event).append("_").append(listener);
  std::lock_guard lock(m_mutex);
  auto it = m_queues.find(key);
  if (it == m_queues.end()) return {};
  return {it->second.begin(), it->second.end()};
}

std::size_t EventRegistry::queue_count() const {
  std::lock_guard lock(m_mutex);
  return m_queues.size();
}

EventRegistry& event_registry() {
  static EventRegistry registry;
  return registry;
}

}  // namespace velqo::app
