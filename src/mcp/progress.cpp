#include "mcp/progress.hpp"

#include "core/json_write.hpp"
#include "platform/shell.hpp"

namespace velqo::mcp {

std::string progress_json(const InstallationProgress& p) {
  core::json::Writer w;
  w.begin_object()
      .member("phase", p.phase)
      .member("message", p.message)
      .member("percent", p.percent)
      .member("error", p.error)
      .member("timestamp", p.timestamp)
      .member("debug_id", p.debug_id)
      .member("local_id", p.local_id)
      .member("cancelled", p.cancelled)
      .end_object();
  return std::move(w).take();
}

std::expected<void, std::string> emit_progress_event(platform::Events& shell,
                                                     std::string_view event,
                                                     const InstallationProgress& progress) {
  return shell.emit(event, progress_json(progress));
}

}  // namespace velqo::mcp
