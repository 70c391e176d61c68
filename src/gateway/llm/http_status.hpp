// HTTP status codes as the client's messages show them: "404 Not Found".
#pragma once

#include <string>
#include <string_view>

namespace velqo::gateway::llm {

// The standard reason phrase, or "<unknown status code>" for a code that has none.
[[nodiscard]] std::string_view reason_phrase(unsigned status);

// The number, a blank and the reason phrase.
[[nodiscard]] std::string status_text(unsigned status);

}  // namespace velqo::gateway::llm
