#include "gateway/llm/stream_items.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/json_sorted.hpp"
#include "core/json_write.hpp"

namespace velqo::gateway::llm {

namespace json = core::json;

namespace {

// The first choice's "delta" object of a chunk, or nullptr.
const json::Value* first_delta(const json::Value& chunk) {
  const json::Value* choices = chunk.find("choices");
  if (choices == nullptr || choices->kind() != json::Kind::array || choices->as_array().empty())
    return nullptr;
  const json::Value* delta = choices->as_array().front().find("delta");
  if (delta == nullptr || !delta->is_object()) return nullptr;
  return delta;
}

const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// One count of a usage report: not readable, or a count that is empty when absent or null.
struct Count {
  bool readable = false;
  std::optional<std::uint32_t> value;
};

Count read_count(const json::Value* v) {
  if (v == nullptr || v->is_null()) return {true, std::nullopt};
  if (v->kind() != json::Kind::unsigned_int ||
      v->as_unsigned() > std::numeric_limits<std::uint32_t>::max())
    return {};
  return {true, static_cast<std::uint32_t>(v->as_unsigned())};
}

// The last member with this key, for changing it in place.
json::Value* find_mutable(json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  json::Object& members = object.as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

}  // namespace

std::optional<Usage> read_usage(const json::Value& value) {
  Count counts[3];
  if (value.is_object()) {
    counts[0] = read_count(value.find("prompt_tokens"));
    counts[1] = read_count(value.find("completion_tokens"));
    counts[2] = read_count(value.find("total_tokens"));
  } else if (value.is_array()) {
    const json::Array elements = value.expanded_array();
    if (elements.size() != 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
      // In the list form every place must hold a count or null.
      counts[i] = read_count(&elements[i]);
    }
  } else {
    return std::nullopt;
  }
  for (const auto& c : counts)
    if (!c.readable) return std::nullopt;
  return Usage{counts[0].value, counts[1].value, counts[2].value};
}

std::string error_report_text(const json::Value& report, const Redactor& redactor) {
  json::Value copy = json::sorted_value(report);
  redactor.value(copy);
  return json::to_string(copy);
}

void StreamItemReader::take(const json::Value& value, std::deque<LlmStreamItem>& out) {
  if (!value.is_object()) return;
  if (const json::Value* error = value.find("error")) {
    LlmStreamItem item;
    item.error = error_report_text(*error, m_redactor);
    if (const json::Value* usage = value.find("usage")) item.usage = read_usage(*usage);
    out.push_back(std::move(item));
    return;
  }
  if (const json::Value* delta = first_delta(value)) {
    LlmStreamItem item;
    if (const std::string* content = text_member(*delta, "content")) item.content = *content;
    if (const std::string* reasoning = text_member(*delta, "reasoning_content"))
      item.reasoning_content = *reasoning;
    if (delta->find("tool_calls") != nullptr) m_tool_chunks.push_back(value);
    if (item.content || item.reasoning_content) out.push_back(std::move(item));
  }
  if (const json::Value* usage = value.find("usage")) {
    if (auto read = read_usage(*usage)) {
      LlmStreamItem item;
      item.usage = *read;
      out.push_back(std::move(item));
    }
  }
}

void StreamItemReader::finish(std::deque<LlmStreamItem>& out) {
  if (m_tool_chunks.empty()) return;
  LlmStreamItem item;
  item.tool_calls = merge_tool_call_deltas(m_tool_chunks);
  m_tool_chunks.clear();
  out.push_back(std::move(item));
}

std::vector<StreamToolCall> merge_tool_call_deltas(const std::vector<json::Value>& chunks) {
  struct Entry {
    StreamToolCall call;
    std::string arguments;
  };
  std::unordered_map<std::string, Entry> table;
  for (const json::Value& chunk : chunks) {
    if (!chunk.is_object()) continue;
    const json::Value* delta = first_delta(chunk);
    if (delta == nullptr) continue;
    const json::Value* pieces = delta->find("tool_calls");
    // A list of small numbers is held as bytes; it holds no objects, so nothing to take.
    if (pieces == nullptr || pieces->kind() != json::Kind::array) continue;
    for (const json::Value& piece : pieces->as_array()) {
      if (!piece.is_object()) continue;
      const json::Value* index = piece.find("index");
      if (index == nullptr || index->kind() != json::Kind::unsigned_int) continue;
      const std::string* id = text_member(piece, "id");
      const std::string* type = text_member(piece, "type");
      Entry& entry = table[std::to_string(index->as_unsigned())];
      if (id != nullptr) entry.call.id = *id;
      if (type != nullptr) entry.call.type = *type;
      const json::Value* function = piece.find("function");
      if (function == nullptr || !function->is_object()) continue;
      if (const std::string* name = text_member(*function, "name"))
        entry.call.function.name = *name;
      if (const std::string* arguments = text_member(*function, "arguments"))
        entry.arguments += *arguments;
    }
  }

  std::vector<std::string> keys;
  keys.reserve(table.size());
  for (const auto& [key, entry] : table) keys.push_back(key);
  std::sort(keys.begin(), keys.end());

  std::vector<StreamToolCall> out;
  out.reserve(keys.size());
  for (const std::string& key : keys) {
    Entry& entry = table[key];
    StreamToolCall call = std::move(entry.call);
    std::string& text = entry.arguments;
    if (text.empty()) {
      call.function.arguments = json::Value(std::string());
    } else if (auto parsed = json::parse(text)) {
      call.function.arguments = json::sorted_value(std::move(*parsed));
      call.function.arguments_raw = std::move(text);
    } else {
      call.function.arguments = json::Value(std::move(text));
      call.function.arguments_parsed = false;
    }
    if (!call.id) call.id = "generated_id_" + key;
    if (!call.type) call.type = "function";
    out.push_back(std::move(call));
  }
  return out;
}

json::Value merge_tool_calls_by_name(const json::Value& chunk,
                                     std::optional<json::Value> accumulator) {
  json::Value acc = accumulator
                        ? std::move(*accumulator)
                        : json::Value(json::Object{{"tool_calls", json::Value(json::Array{})}});
  const json::Value* delta = chunk.is_object() ? first_delta(chunk) : nullptr;
  if (delta == nullptr) return acc;
  const json::Value* pieces = delta->find("tool_calls");
  if (pieces == nullptr || pieces->kind() != json::Kind::array || pieces->as_array().empty())
    return acc;
  json::Value* calls = find_mutable(acc, "tool_calls");
  if (calls == nullptr || calls->kind() != json::Kind::array) return acc;

  for (const json::Value& piece : pieces->as_array()) {
    const json::Value* function = piece.find("function");
    if (function == nullptr || !function->is_object()) continue;
    const std::string* name = text_member(*function, "name");
    if (name == nullptr) continue;
    const std::string* arguments = text_member(*function, "arguments");
    const std::string addition = arguments != nullptr ? *arguments : std::string();

    json::Array& list = calls->as_array();
    auto found = std::find_if(list.begin(), list.end(), [&](const json::Value& entry) {
      const std::string* entry_name = entry.is_object() ? text_member(entry, "name") : nullptr;
      return entry_name != nullptr && *entry_name == *name;
    });
    if (found == list.end()) {
      list.emplace_back(
          json::Object{{"arguments", json::Value(addition)}, {"name", json::Value(*name)}});
      continue;
    }
    json::Value* present = find_mutable(*found, "arguments");
    std::string joined = present != nullptr && present->is_string() ? present->as_string() : "";
    joined += addition;
    if (present != nullptr) {
      *present = json::Value(std::move(joined));
    } else {
      // Keys stay in ascending order: "arguments" sorts before every other key used here.
      json::Object& members = found->as_object();
      members.insert(members.begin(), json::Member{"arguments", json::Value(std::move(joined))});
    }
  }
  return acc;
}

std::string unescape_newlines(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace velqo::gateway::llm
