#include "net/registries.hpp"

#include <algorithm>
#include <chrono>

namespace velqo::net {

std::string Downloads::next_id() {
  const auto now =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  return m_state.with([&](State& s) {
    s.last_ms = std::max(now, s.last_ms + 1);
    return "download-" + std::to_string(s.last_ms);
  });
}

std::size_t Downloads::add(const std::string& id, ActiveDownload download) {
  return m_state.with([&](State& s) {
    s.active.insert_or_assign(id, std::move(download));
    return s.active.size();
  });
}

std::size_t Downloads::remove(const std::string& id) {
  return m_state.with([&](State& s) {
    s.active.erase(id);
    return s.active.size();
  });
}

std::optional<std::string> Downloads::cancel(const std::string& id) {
  return m_state.with([&](State& s) -> std::optional<std::string> {
    const auto it = s.active.find(id);
    if (it == s.active.end()) return std::nullopt;
    if (const std::shared_ptr<Cancel> cancel = std::move(it->second.cancel)) cancel->raise();
    return it->second.path;
  });
}

std::vector<std::string> Downloads::ids() const {
  return m_state.with([](const State& s) {
    std::vector<std::string> out;
    for (const auto& entry : s.active) out.push_back(entry.first);
    return out;
  });
}

void Streams::add(const std::string& id, std::shared_ptr<Cancel> cancel) {
  m_active.with([&](auto& map) { map.insert_or_assign(id, std::move(cancel)); });
}

void Streams::remove_own(const std::string& id, const std::shared_ptr<Cancel>& cancel) {
  m_active.with([&](auto& map) {
    const auto it = map.find(id);
    if (it != map.end() && it->second == cancel) map.erase(it);
  });
}

bool Streams::abort(const std::string& id) {
  return m_active.with([&](auto& map) {
    const auto it = map.find(id);
    if (it == map.end()) return false;
    it->second->raise();
    map.erase(it);
    return true;
  });
}

void Streams::abort_all() {
  m_active.with([](auto& map) {
    for (auto& entry : map) entry.second->raise();
    map.clear();
  });
}

std::vector<std::string> Streams::ids() const {
  return m_active.with([](const auto& map) {
    std::vector<std::string> out;
    for (const auto& entry : map) out.push_back(entry.first);
    return out;
  });
}

}  // namespace velqo::net
