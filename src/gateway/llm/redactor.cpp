#include "gateway/llm/redactor.hpp"

namespace velqo::gateway::llm {

namespace json = core::json;

std::string Redactor::text(std::string text) const {
  if (m_secret.empty()) return text;
  std::size_t at = text.find(m_secret);
  if (at == std::string::npos) return text;
  std::string out;
  std::size_t from = 0;
  while (at != std::string::npos) {
    out.append(text, from, at - from);
    out.append(redacted_marker);
    from = at + m_secret.size();
    at = text.find(m_secret, from);
  }
  out.append(text, from, std::string::npos);
  return out;
}

void Redactor::value(json::Value& value) const {
  if (m_secret.empty()) return;
  switch (value.kind()) {
    case json::Kind::string:
      value.as_string() = text(std::move(value.as_string()));
      return;
    case json::Kind::array:
      for (json::Value& e : value.as_array()) this->value(e);
      return;
    case json::Kind::object:
      for (json::Member& m : value.as_object()) {
        m.key = text(std::move(m.key));
        this->value(m.value);
      }
      return;
    default:
      return;
  }
}

}  // namespace velqo::gateway::llm
