// Keeps the provider key out of what the client writes: error texts and log lines.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace velqo::gateway::llm {

// Replaces every occurrence of a secret (the provider key) in texts that leave the client: error
// texts and log lines. Model output is left alone.
class Redactor {
 public:
  Redactor() = default;
  explicit Redactor(std::string secret) : m_secret(std::move(secret)) {}

  [[nodiscard]] std::string text(std::string text) const;
  // Every string and key inside the value.
  void value(core::json::Value& value) const;

 private:
  std::string m_secret;
};

inline constexpr std::string_view redacted_marker = "[redacted]";

}  // namespace velqo::gateway::llm
