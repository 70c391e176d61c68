// The process-wide registries of running downloads and streams (never persisted). Each lock is
// held only for one map operation, never across a network wait or an event.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.hpp"
#include "net/cancel.hpp"

namespace velqo::net {

struct ActiveDownload {
  std::string path;
  // Until cancel_download takes it.
  std::shared_ptr<Cancel> cancel;
};

class Downloads {
 public:
  // "download-" and the milliseconds since the epoch, bumped past every id given before, so no
  // two downloads ever share one.
  [[nodiscard]] std::string next_id();
  // The number of entries afterwards.
  std::size_t add(const std::string& id, ActiveDownload download);
  std::size_t remove(const std::string& id);
  // The entry's path, its cancel taken out and raised; nothing when not registered.
  [[nodiscard]] std::optional<std::string> cancel(const std::string& id);
  [[nodiscard]] std::vector<std::string> ids() const;

 private:
  struct State {
    std::map<std::string, ActiveDownload> active;
    std::uint64_t last_ms = 0;
  };
  core::Guarded<State> m_state;
};

class Streams {
 public:
  // An entry with the same id is replaced; its flag stays as it was.
  void add(const std::string& id, std::shared_ptr<Cancel> cancel);
  // Removes the entry only when it is still this stream's (a later stream may have taken the id).
  void remove_own(const std::string& id, const std::shared_ptr<Cancel>& cancel);
  // Removes the entry and raises its flag; false when there was none.
  bool abort(const std::string& id);
  void abort_all();
  [[nodiscard]] std::vector<std::string> ids() const;

 private:
  core::Guarded<std::map<std::string, std::shared_ptr<Cancel>>> m_active;
};

struct Registries {
  Downloads downloads;
  Streams streams;
};

}  // namespace velqo::net
