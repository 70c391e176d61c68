// A one-shot provider operation in flight, with the provider it runs on. The operation's own
// callback holds it, so that both live until the answer has been handed over and no longer.
#pragma once

#include <memory>

#include "gateway/llm/provider.hpp"
#include "gateway/server/response.hpp"

namespace velqo::gateway::routes {

struct ProviderCall {
  std::unique_ptr<llm::LlmProvider> provider;
  llm::PendingCall call;
};

// A JSON reply with this status and text, and no header but the Content-Type.
[[nodiscard]] inline server::Response json_reply(unsigned status, std::string body) {
  return server::Response::text(status, "application/json", std::move(body));
}

}  // namespace velqo::gateway::routes
