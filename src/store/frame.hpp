// The frame every store command but the restore follows: slot lock, then connection lock, both
// held until the answer (released in the opposite order); the not-open answer when the slot is
// empty.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "store/commands.hpp"

namespace velqo::store {

template <class NotOpen, class Work>
[[nodiscard]] Answer with_store(const DatabaseSlot& slot, NotOpen&& not_open, Work&& work) {
  const auto guard = slot.lock();
  if (!guard) return not_open();
  const auto connection = guard.handle()->lock();
  return work(connection.get());
}

[[nodiscard]] inline Answer reject_not_open() {
  return std::unexpected(std::string(kNotOpen));
}

// A fixed text (its trailing ": " included) followed by the failure's text.
[[nodiscard]] inline Answer failure(std::string_view fixed, std::string_view text) {
  std::string message(fixed);
  message.append(text);
  return std::unexpected(std::move(message));
}

[[nodiscard]] inline Answer bool_reply(bool value) {
  return std::string(value ? "true" : "false");
}

}  // namespace velqo::store
