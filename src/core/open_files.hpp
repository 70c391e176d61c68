// The process's limit on open file descriptors.
#pragma once

#include <cstdint>
#include <expected>

#include "core/error.hpp"

namespace velqo::core {

// Raises the soft limit on open descriptors to the hard limit, so that many connections, files,
// databases and pipes at once do not run out of descriptors long before the system would.
// Returns the soft limit now in force.
[[nodiscard]] std::expected<std::uint64_t, Error> raise_open_file_limit();

}  // namespace velqo::core
