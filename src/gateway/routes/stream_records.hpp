// What the streaming routes write: the chat stream's server-sent-event records, the AI command's
// data-stream lines, and the token counts settled when a reply is over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "gateway/llm/stream_items.hpp"

namespace velqo::gateway::routes {

// ---- chat stream -----------------------------------------------------------------------------

// The one member of a text record.
enum class TextRecord : std::uint8_t {
  reasoning,  // "rc"
  content,    // "c"
  error,      // "error"
};

// "data: " + {"<member>":"<text>"} + "\n\n".
[[nodiscard]] std::string text_record(TextRecord member, std::string_view text);
// "data: " + {"tool_calls":[...]} + "\n\n"; each call with its keys in ascending byte order.
[[nodiscard]] std::string tool_calls_record(const std::vector<llm::StreamToolCall>& calls);

struct TokenCounts {
  std::uint32_t completion = 0;
  std::uint32_t prompt = 0;
  std::uint32_t total = 0;
  friend bool operator==(const TokenCounts&, const TokenCounts&) = default;
};

// The estimate of one text: a token per four bytes, plus one.
[[nodiscard]] std::uint64_t estimate_tokens(std::uint64_t bytes);

// The prompt's estimate: that of every message that is an object whose "content" is a string.
[[nodiscard]] std::uint32_t prompt_estimate(const std::vector<core::json::Value>& messages);

// The counts logged when a chat is over: the provider's report unless it gives no completion
// count while answer text was relayed, in which case all three are estimated.
[[nodiscard]] TokenCounts settle_counts(const std::optional<llm::Usage>& reported,
                                        std::uint64_t content_bytes, std::uint32_t prompt_estimate);

// The reported usage for the log: {"prompt_tokens":..,"completion_tokens":..,"total_tokens":..}
// (null for a count it lacks), or {} when none was reported.
[[nodiscard]] std::string describe_usage(const std::optional<llm::Usage>& reported);

// ---- AI command ------------------------------------------------------------------------------

// 0:"<text>"\n
[[nodiscard]] std::string text_line(std::string_view text);
// 3:"<error text>"\n
[[nodiscard]] std::string error_line(std::string_view error);

enum class FinishReason : std::uint8_t { stop, error };

// The closing lines, "e:" then "d:", each
// {"finishReason":"stop","usage":{"promptTokens":P,"completionTokens":C}} + "\n", where both
// counts are the estimate of the answer's bytes.
[[nodiscard]] std::string closing_line(char tag, FinishReason reason, std::uint64_t answer_bytes);

}  // namespace velqo::gateway::routes
