// Reporting an installation's steps to the page as "installation-progress-<id>" events, and the
// commands with which the page resets and releases a server's numbering.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "mcp/install_registry.hpp"
#include "mcp/progress.hpp"

namespace velqo::core {
class Runtime;
}
namespace velqo::platform {
class Shell;
}

namespace velqo::mcp {

inline constexpr std::string_view kProgressEventPrefix = "installation-progress-";

// Counts, logs and delivers one record of the installation of `id`.
void emit_installation_progress(platform::Shell& shell, InstallRegistry& registry,
                                const std::string& id, std::string phase, std::string message,
                                std::int32_t percent, bool error);

// Sends the record as "installation-progress-<id>" when a window "main" exists; a refused
// event name (an id with a dot or a space, say) sends nothing.
void deliver_installation_progress(platform::Shell& shell, const std::string& id,
                                   const InstallationProgress& progress);

// Seconds since the epoch, 0 before it.
[[nodiscard]] std::uint64_t progress_timestamp();

// Removes the id's counter five minutes from now.
void forget_installation_progress_later(core::Runtime& runtime, InstallRegistry& registry,
                                        std::string id);

// Commands
[[nodiscard]] core::Answer get_installation_progress(InstallRegistry& registry, std::string id);
[[nodiscard]] core::Answer cleanup_installation_progress(InstallRegistry& registry, std::string id);

}  // namespace velqo::mcp
