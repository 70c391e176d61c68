// The records of a chat request as the page sends them to the gateway. Bodies are read from
// their text: members by exact key, others skipped, a key given twice refuses the body, and a
// record may also come as an array of its members in declaration order.
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"

namespace velqo::gateway::llm {

struct ToolDefinition {
  std::string name;
  std::string description;
  std::optional<core::json::Value> parameters;  // the argument schema, held as sent
  friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

struct Tool {
  std::string type;  // "function" from the page; any text passes
  ToolDefinition function;
  friend bool operator==(const Tool&, const Tool&) = default;
};

struct ModelConfig {
  std::string provider;
  std::string api_key;
  std::string base_url;
  std::optional<std::string> model;
  bool supports_function_calling = false;
  float temperature = 0;
  float top_p = 0;
  float frequency_penalty = 0;
  float presence_penalty = 0;
  std::uint32_t max_tokens = 0;
};

struct ChatRequest {
  std::optional<std::string> model_id;
  std::vector<core::json::Value> messages;
  std::optional<std::string> user_id;
  std::optional<std::string> session_id;
  std::optional<std::vector<core::json::Value>> attachment_list;
  ModelConfig model_config;
  std::optional<std::vector<Tool>> tools;
};

// Whole bodies are read with core::json::read_json_body<T>.
using core::json::read_json_body;

}  // namespace velqo::gateway::llm

namespace velqo::core::json {

template <>
struct Record<gateway::llm::ToolDefinition> {
  using T = gateway::llm::ToolDefinition;
  static constexpr std::string_view name = "ToolDefinition";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("description", &T::description),
                      field("parameters", &T::parameters));
};

// A definition given as an array may leave out its schema: [name, description].
template <>
struct Decoder<gateway::llm::ToolDefinition> {
  using T = gateway::llm::ToolDefinition;
  static std::string expecting() { return detail::struct_expecting<T>(); }
  static ReadResult<T> read(const Value& v) {
    if (v.is_object()) return detail::read_record_object<T>(v);
    if (v.kind() == Kind::array && v.as_array().size() == 2) {
      Value padded(Array{v.as_array()[0], v.as_array()[1], Value{}});
      padded.set_end_offset(v.end_offset());
      return detail::read_record_array<T>(padded);
    }
    if (v.is_array()) return detail::read_record_array<T>(v);
    return std::unexpected(invalid_type(v, expecting()));
  }
};

template <>
struct Record<gateway::llm::Tool> {
  using T = gateway::llm::Tool;
  static constexpr std::string_view name = "Tool";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("type", &T::type), field("function", &T::function));
};

template <>
struct Record<gateway::llm::ModelConfig> {
  using T = gateway::llm::ModelConfig;
  static constexpr std::string_view name = "ModelConfig";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields = std::make_tuple(
      field("provider", &T::provider), field("api_key", &T::api_key),
      field("base_url", &T::base_url), field("model", &T::model),
      field("supports_function_calling", &T::supports_function_calling),
      field("temperature", &T::temperature), field("top_p", &T::top_p),
      field("frequency_penalty", &T::frequency_penalty),
      field("presence_penalty", &T::presence_penalty), field("max_tokens", &T::max_tokens));
};

template <>
struct Record<gateway::llm::ChatRequest> {
  using T = gateway::llm::ChatRequest;
  static constexpr std::string_view name = "ChatRequest";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("model_id", &T::model_id), field("messages", &T::messages),
                      field("user_id", &T::user_id), field("session_id", &T::session_id),
                      field("attachment_list", &T::attachment_list),
                      field("model_config", &T::model_config), field("tools", &T::tools));
};

}  // namespace velqo::core::json
