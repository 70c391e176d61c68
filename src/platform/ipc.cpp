#include "platform/ipc.hpp"

#include "core/json_write.hpp"

namespace velqo::platform {

void Resolver::reject_text(std::string_view text) {
  reject(core::json::quote(text));
}

std::optional<std::uint64_t> channel_id(std::string_view text) {
  if (!text.starts_with(channel_prefix)) return std::nullopt;
  text.remove_prefix(channel_prefix.size());
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return id;
}

}  // namespace velqo::platform
