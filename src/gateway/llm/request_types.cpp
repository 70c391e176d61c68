#include "gateway/llm/request_types.hpp"

namespace velqo::gateway::llm {

std::string describe_read_error(std::string_view text, const core::json::ReadError& error) {
  const core::json::TextPosition at = core::json::position_of(text, error.offset);
  return error.message + " at line " + std::to_string(at.line) + " column " +
         std::to_string(at.column);
}

}  // namespace velqo::gateway::llm
