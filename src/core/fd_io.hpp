// Writing a whole buffer to a descriptor, for the subsystems that answer with the system's
// error text.
#pragma once

#include <cstdint>
#include <span>

#include "core/result.hpp"

namespace velqo::core {

// Writes every byte, retrying interrupted writes; fails with the system's error text, or with
// "failed to write whole buffer" when the system takes nothing.
[[nodiscard]] Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace velqo::core
