#include "store/values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/json_write.hpp"

namespace velqo::store {
namespace {

using core::json::Kind;
using core::json::Value;

core::sqlite::Blob blob_of(const Value& array) {
  core::sqlite::Blob blob;
  if (array.kind() == Kind::bytes) {
    blob.bytes = array.as_bytes();
    return blob;
  }
  for (const Value& element : array.as_array()) {
    // Only non-negative integers give a byte; every other element is skipped.
    if (element.kind() == Kind::unsigned_int)
      blob.bytes.push_back(static_cast<std::uint8_t>(element.as_unsigned() & 0xFF));
  }
  return blob;
}

void write_sorted(core::json::Writer& out, const Value& value) {
  switch (value.kind()) {
    case Kind::object: {
      std::vector<const core::json::Member*> members;
      members.reserve(value.as_object().size());
      for (const auto& m : value.as_object()) members.push_back(&m);
      std::stable_sort(members.begin(), members.end(),
                       [](const auto* a, const auto* b) { return a->key < b->key; });
      out.begin_object();
      for (std::size_t i = 0; i < members.size(); ++i) {
        // Of a run of equal names only the last one counts.
        if (i + 1 < members.size() && members[i + 1]->key == members[i]->key) continue;
        out.key(members[i]->key);
        write_sorted(out, members[i]->value);
      }
      out.end_object();
      return;
    }
    case Kind::array:
      out.begin_array();
      for (const Value& element : value.as_array()) write_sorted(out, element);
      out.end_array();
      return;
    default:
      out.value(value);
      return;
  }
}

void append_bytes(std::string& out, const unsigned char* bytes, std::size_t size) {
  out.push_back('[');
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) out.push_back(',');
    const unsigned b = bytes[i];
    if (b >= 100) out.push_back(static_cast<char>('0' + b / 100));
    if (b >= 10) out.push_back(static_cast<char>('0' + b / 10 % 10));
    out.push_back(static_cast<char>('0' + b % 10));
  }
  out.push_back(']');
}

// The JSON writer's form of a number: the shortest text that reads back as the same double,
// ".0" kept on whole numbers, null for the infinities.
void append_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  char buffer[40];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
  if (std::none_of(buffer, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }))
    out.append(".0");
}

}  // namespace

std::string sorted_json_text(const Value& value) {
  core::json::Writer out;
  write_sorted(out, value);
  return std::move(out).take();
}

std::vector<core::sqlite::SqlValue> json_params_to_sql_values(std::vector<Value> params) {
  std::vector<core::sqlite::SqlValue> values;
  values.reserve(params.size());
  for (Value& param : params) {
    switch (param.kind()) {
      case Kind::null:
        values.emplace_back(nullptr);
        break;
      case Kind::boolean:
        values.emplace_back(std::int64_t{param.as_bool() ? 1 : 0});
        break;
      case Kind::signed_int:
        values.emplace_back(param.as_signed());
        break;
      case Kind::unsigned_int:
        if (param.as_unsigned() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          values.emplace_back(static_cast<std::int64_t>(param.as_unsigned()));
        else
          values.emplace_back(static_cast<double>(param.as_unsigned()));
        break;
      case Kind::floating:
        values.emplace_back(param.as_double());
        break;
      case Kind::string:
        values.emplace_back(std::move(param.as_string()));
        break;
      case Kind::array:
      case Kind::bytes:
        values.emplace_back(blob_of(param));
        break;
      case Kind::object:
        values.emplace_back(sorted_json_text(param));
        break;
    }
  }
  return values;
}

void append_integer(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void append_column(std::string& out, sqlite3_stmt* statement, int index) {
  // The column's value is read in its own storage class, so nothing is converted; the
  // connection is ours alone while a command runs, which is what these accessors need.
  sqlite3_value* value = sqlite3_column_value(statement, index);
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      append_integer(out, sqlite3_value_int64(value));
      return;
    case SQLITE_FLOAT:
      append_real(out, sqlite3_value_double(value));
      return;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      core::json::append_string(out, text != nullptr ? std::string_view(text, size) : "");
      return;
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      append_bytes(out, bytes, bytes != nullptr ? size : 0);
      return;
    }
    default:
      out.append("null");
      return;
  }
}

}  // namespace velqo::store
