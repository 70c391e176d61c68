// What every connection worker of the gateway shares: the application handle (the window
// shell, the gateway's settings) and the handler slots of the JSON routes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "gateway/server/response.hpp"

namespace velqo::platform {
class Scopes;
}

namespace velqo::gateway::server {

// A JSON request body that the body reader accepted: its text and the parsed document.
struct JsonRequest {
  std::string text;
  core::json::Value value;
};

// Answers one request, once, from any thread. A responder dropped without an answer answers
// 500 with an empty body, so that no connection waits for ever.
class Responder {
 public:
  using Send = std::move_only_function<void(Response)>;

  explicit Responder(Send send) : m_send(std::move(send)) {}
  Responder(Responder&& other) noexcept : m_send(std::exchange(other.m_send, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      abandon();
      m_send = std::exchange(other.m_send, nullptr);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { abandon(); }

  void send(Response response) && {
    if (auto send = std::exchange(m_send, nullptr)) send(std::move(response));
  }

 private:
  void abandon() {
    if (auto send = std::exchange(m_send, nullptr)) send(Response::empty(500));
  }

  Send m_send;
};

// Handler of a POST route whose body has been read as JSON. It runs on the connection worker
// and must not block it: slow work answers later through the responder.
using JsonHandler = std::function<void(JsonRequest, Responder)>;

// The routes that talk to model providers. A slot left empty makes its route unknown: the
// request is answered 404 as any path outside the table.
struct ApiHandlers {
  JsonHandler chat_send;           // POST /api/chat/send/
  JsonHandler connectivity_check;  // POST /api/models/connectivity/check/
  JsonHandler list_models;         // POST /api/models/list/
  JsonHandler ai_command;          // POST /api/ai/command/
  JsonHandler copilot;             // POST /api/ai/copilot/
};

struct GatewaySettings {
  // Values of the "Origin" header that may call the gateway, each compared as a whole.
  std::vector<std::string> allowed_origins;
  ApiHandlers handlers;
};

// Shared by reference count between the gateway thread and all connection workers; read-only
// once the server runs. The shell must outlive the server.
struct AppHandle {
  platform::Scopes& shell;
  GatewaySettings settings;
};

}  // namespace velqo::gateway::server
