#include "gateway/routes/stream_records.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/json_write.hpp"

namespace velqo::gateway::routes {

namespace json = core::json;

namespace {

constexpr std::string_view record_start = "data: ";
constexpr std::string_view record_end = "\n\n";

std::uint32_t saturated(std::uint64_t n) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

std::string_view member_key(TextRecord member) {
  switch (member) {
    case TextRecord::reasoning:
      return "rc";
    case TextRecord::content:
      return "c";
    case TextRecord::error:
      return "error";
  }
  return "error";
}

void write_optional_text(json::Writer& w, const std::optional<std::string>& text) {
  if (text)
    w.value(*text);
  else
    w.null();
}

}  // namespace

std::string text_record(TextRecord member, std::string_view text) {
  const std::string_view key = member_key(member);
  std::string out;
  out.reserve(record_start.size() + key.size() + text.size() + 10);
  out.append(record_start).append("{\"").append(key).append("\":");
  json::append_string(out, text);
  out.append("}").append(record_end);
  return out;
}

std::string tool_calls_record(const std::vector<llm::StreamToolCall>& calls) {
  json::Writer w;
  w.begin_object().key("tool_calls").begin_array();
  for (const llm::StreamToolCall& call : calls) {
    const llm::StreamToolFunction& f = call.function;
    // Written as generic JSON objects: keys in ascending byte order.
    w.begin_object().key("function").begin_object();
    w.member("arguments", f.arguments);
    if (f.arguments_parsed) w.member("arguments_parsed", *f.arguments_parsed);
    if (f.arguments_raw) w.member("arguments_raw", *f.arguments_raw);
    w.key("name");
    write_optional_text(w, f.name);
    w.end_object();
    w.key("id");
    write_optional_text(w, call.id);
    w.key("type");
    write_optional_text(w, call.type);
    w.end_object();
  }
  w.end_array().end_object();
  std::string out(record_start);
  out.append(w.str()).append(record_end);
  return out;
}

std::uint64_t estimate_tokens(std::uint64_t bytes) {
  return bytes / 4 + 1;
}

std::uint32_t prompt_estimate(const std::vector<json::Value>& messages) {
  std::uint64_t sum = 0;
  for (const json::Value& message : messages) {
    const json::Value* content = message.is_object() ? message.find("content") : nullptr;
    if (content != nullptr && content->is_string())
      sum += estimate_tokens(content->as_string().size());
  }
  return saturated(sum);
}

TokenCounts settle_counts(const std::optional<llm::Usage>& reported, std::uint64_t content_bytes,
                          std::uint32_t prompt_estimate) {
  TokenCounts counts;
  if (reported) {
    counts.completion = reported->completion_tokens.value_or(0);
    counts.prompt = reported->prompt_tokens.value_or(0);
    counts.total = reported->total_tokens.value_or(0);
  }
  if (counts.completion != 0 || content_bytes == 0) return counts;
  counts.completion = saturated(estimate_tokens(content_bytes));
  counts.prompt = prompt_estimate;
  counts.total = saturated(std::uint64_t{counts.prompt} + counts.completion);
  return counts;
}

std::string describe_usage(const std::optional<llm::Usage>& reported) {
  if (!reported) return "{}";
  json::Writer w;
  w.begin_object()
      .member("prompt_tokens", reported->prompt_tokens)
      .member("completion_tokens", reported->completion_tokens)
      .member("total_tokens", reported->total_tokens)
      .end_object();
  return std::move(w).take();
}

std::string text_line(std::string_view text) {
  std::string out = "0:";
  json::append_string(out, text);
  out.push_back('\n');
  return out;
}

std::string error_line(std::string_view error) {
  std::string out = "3:";
  json::append_string(out, error);
  out.push_back('\n');
  return out;
}

std::string closing_line(char tag, FinishReason reason, std::uint64_t answer_bytes) {
  const std::uint64_t estimate = estimate_tokens(answer_bytes);
  return fmt::format(
      "{}:{{\"finishReason\":\"{}\",\"usage\":{{\"promptTokens\":{},\"completionTokens\":{}}}}}\n",
      tag, reason == FinishReason::stop ? "stop" : "error", estimate, estimate);
}

}  // namespace velqo::gateway::routes
