#include "gateway/routes/api_handlers.hpp"

namespace velqo::gateway {

server::ApiHandlers api_handlers() {
  return server::ApiHandlers{
      .chat_send = routes::chat_send_handler,
      .connectivity_check = routes::connectivity_check_handler,
      .list_models = routes::list_models_handler,
      .ai_command = routes::ai_command_handler,
      .copilot = routes::copilot_handler,
  };
}

}  // namespace velqo::gateway
