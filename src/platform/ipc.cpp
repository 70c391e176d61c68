#include "platform/ipc.hpp"

#include <charconv>

#include "core/json_write.hpp"

namespace velqo::platform {

void Resolver::reject_text(std::string_view text) {
  reject(core::json::quote(text));
}

std::optional<std::uint64_t> channel_id(std::string_view text) {
  if (!text.starts_with(channel_prefix)) return std::nullopt;
  text.remove_prefix(channel_prefix.size());
  std::uint64_t id = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, id);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return id;
}

}  // namespace velqo::platform
