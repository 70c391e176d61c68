// What a streamed completion hands to its consumer: pieces of answer and reasoning text, token
// usage, error reports and, once the reply is over, its tool calls merged from their pieces.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "gateway/llm/redactor.hpp"

namespace velqo::gateway::llm {

// Token counts of one completion.
struct Usage {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
  std::optional<std::uint32_t> total_tokens;
  friend bool operator==(const Usage&, const Usage&) = default;
};

// A usage report: an object whose three counts are absent, null or integers 0..2^32-1, or a
// list of exactly three such values. Anything else is no report (nullopt).
[[nodiscard]] std::optional<Usage> read_usage(const core::json::Value& value);

struct StreamToolFunction {
  std::optional<std::string> name;
  core::json::Value arguments;  // the parsed arguments, or their text when that is not JSON
  std::optional<std::string> arguments_raw;
  std::optional<bool> arguments_parsed;
  friend bool operator==(const StreamToolFunction&, const StreamToolFunction&) = default;
};

struct StreamToolCall {
  std::optional<std::string> id;
  std::optional<std::string> type;
  StreamToolFunction function;
  friend bool operator==(const StreamToolCall&, const StreamToolCall&) = default;
};

// One item of the stream. It carries content and/or reasoning_content; or usage alone; or
// error, with or without usage; or tool_calls alone.
struct LlmStreamItem {
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::string> error;  // compact JSON text of the error report
  std::optional<std::vector<StreamToolCall>> tool_calls;
  std::optional<Usage> usage;
  friend bool operator==(const LlmStreamItem&, const LlmStreamItem&) = default;
};

// Merges the tool-call pieces of a reply. `chunks` are the whole chunks whose first choice's
// delta has "tool_calls"; calls are keyed by the decimal text of their "index" and come out in
// byte order of those texts (1, 10, 2).
[[nodiscard]] std::vector<StreamToolCall> merge_tool_call_deltas(
    const std::vector<core::json::Value>& chunks);

// Turns the JSON values of a completion request into stream items.
class StreamItemReader {
 public:
  explicit StreamItemReader(Redactor redactor) : m_redactor(std::move(redactor)) {}

  // Appends the items that the value gives (none, one or two).
  void take(const core::json::Value& value, std::deque<LlmStreamItem>& out);
  // At the end of the values: the merged tool calls, when any chunk carried "tool_calls".
  void finish(std::deque<LlmStreamItem>& out);

 private:
  Redactor m_redactor;
  std::vector<core::json::Value> m_tool_chunks;
};

// The compact JSON text of an error report, as items and one-shot failures carry it.
[[nodiscard]] std::string error_report_text(const core::json::Value& report,
                                            const Redactor& redactor);

// Accumulates tool calls by function name: {"tool_calls":[{"arguments":..,"name":..}]}.
[[nodiscard]] core::json::Value merge_tool_calls_by_name(
    const core::json::Value& chunk, std::optional<core::json::Value> accumulator);

// Every backslash followed by "n" becomes a line feed.
[[nodiscard]] std::string unescape_newlines(std::string text);

}  // namespace velqo::gateway::llm
