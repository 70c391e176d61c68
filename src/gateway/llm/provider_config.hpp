// The settings a provider client is made from: what the page sent with one request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velqo::gateway::llm {

struct ProviderConfig {
  std::string provider;  // a label for log lines; selects nothing
  std::string api_key;
  std::string base_url;  // "/chat/completions" and "/models" are appended as they stand
  std::optional<std::string> model;
  bool supports_function_calling = false;  // whether tools are sent
  bool stream = false;                     // whether the reply is asked for as a stream
  float temperature = 0;
  float top_p = 0;
  float frequency_penalty = 0;
  float presence_penalty = 0;
  std::uint32_t max_tokens = 0;
};

}  // namespace velqo::gateway::llm
