#include "mcp/install_progress.hpp"

#include <chrono>
#include <utility>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/shell.hpp"

namespace velqo::mcp {
namespace {

const core::log::Logger& log() {
  return core::log::logger("app::commands::mcp");
}

}  // namespace

std::uint64_t progress_timestamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

void deliver_installation_progress(platform::Shell& shell, const std::string& id,
                                   const InstallationProgress& progress) {
  if (!shell.has_window("main")) return;
  // A refused name or a failed emission only means the page hears nothing of it.
  (void)emit_progress_event(shell, std::string(kProgressEventPrefix) + id, progress);
}

void emit_installation_progress(platform::Shell& shell, InstallRegistry& registry,
                                const std::string& id, std::string phase, std::string message,
                                std::int32_t percent, bool error) {
  const auto counted = registry.count(id);
  InstallationProgress record{.phase = std::move(phase),
                              .message = std::move(message),
                              .percent = percent,
                              .error = error,
                              .timestamp = progress_timestamp(),
                              .debug_id = counted.debug_id,
                              .local_id = counted.local_id,
                              .cancelled = std::nullopt};
  log().info("Server {} progress: {} - [{}:{}] {}", id, record.phase, counted.debug_id,
             counted.local_id, record.message);
  deliver_installation_progress(shell, id, record);
}

void forget_installation_progress_later(core::Runtime& runtime, InstallRegistry& registry,
                                        std::string id) {
  runtime.run_after(std::chrono::seconds(300),
                    [&registry, id = std::move(id)] { registry.remove(id); });
}

core::Answer get_installation_progress(InstallRegistry& registry, std::string id) {
  registry.reset(
      id, [&] { log().info("Registering new installation progress listener for server {}", id); });
  return std::string("true");
}

core::Answer cleanup_installation_progress(InstallRegistry& registry, std::string id) {
  log().info("Explicit cleanup request for server {}", id);
  registry.remove(id);
  return std::string("true");
}

}  // namespace velqo::mcp
