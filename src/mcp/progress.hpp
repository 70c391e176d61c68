// The installer's progress record, sent to the page as "installation-progress-<id>" events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace velqo::mcp
