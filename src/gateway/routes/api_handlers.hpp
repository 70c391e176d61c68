// The gateway's model routes: chat stream, AI command, copilot, connectivity check and model
// list. Each request builds its own provider object, uses it and drops it; nothing is shared
// between requests. The handlers run on a connection worker and never block it: the provider
// works on threads of its own and the answer goes back through the responder or, for the two
// streams, through the reply body, which asks the provider for one item per piece it is asked
// for (so a slow page slows the provider's reply) and stops the provider when it is dropped.
#pragma once

#include "gateway/server/app_handle.hpp"

namespace velqo::gateway {

namespace routes {

// POST /api/chat/send/: a ChatRequest; a server-sent-event stream of "rc", "c", "error" and
// "tool_calls" records.
void chat_send_handler(server::JsonRequest request, server::Responder responder);
// POST /api/models/connectivity/check/: {"result":1|2,"message":...}.
void connectivity_check_handler(server::JsonRequest request, server::Responder responder);
// POST /api/models/list/: {"message"?,"models":[...],"success":...}.
void list_models_handler(server::JsonRequest request, server::Responder responder);
// POST /api/ai/command/: the answer as "0:" lines, then the "e:" and "d:" closing lines.
void ai_command_handler(server::JsonRequest request, server::Responder responder);
// POST /api/ai/copilot/: one answer, {"code":..,"message":..,"text":..,"usage":..}.
void copilot_handler(server::JsonRequest request, server::Responder responder);

}  // namespace routes

// The five handler slots, filled.
[[nodiscard]] server::ApiHandlers api_handlers();

}  // namespace velqo::gateway
