#include "platform/ipc.hpp"

#include "core/json_write.hpp"

namespace velqo::platform {

void Resolver::reject_text(std::string_view text) {
  reject(core::json::quote(text));
}

}  // namespace velqo::platform
