// The provider client's log lines (target app::llm::openai_api). The key is taken out of every
// line before it is written, whatever text the line quotes.
#pragma once

#include <string>
#include <string_view>

#include "gateway/llm/redactor.hpp"

namespace velqo::gateway::llm {

class ClientLog {
 public:
  ClientLog() = default;
  explicit ClientLog(Redactor redactor) : m_redactor(std::move(redactor)) {}

  // Whether info lines are written at all; lets callers skip building long ones.
  [[nodiscard]] bool info_enabled() const;
  void info(std::string line) const;
  void error(std::string line) const;

  [[nodiscard]] const Redactor& redactor() const { return m_redactor; }

 private:
  Redactor m_redactor;
};

}  // namespace velqo::gateway::llm
