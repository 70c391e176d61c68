// A text that shows a parsed value together with the kind of every node, so that tests can tell
// bytes from arrays and integers from floating point: u5 i-1 f1.5 b[1,2] [u300] {"k":null}.
#pragma once

#include <string>

#include "core/json.hpp"
#include "core/json_write.hpp"

namespace velqo::core::json::testing {

inline std::string shape(const Value& v) {
  std::string out;
  switch (v.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return v.as_bool() ? "true" : "false";
    case Kind::signed_int:
      return "i" + std::to_string(v.as_signed());
    case Kind::unsigned_int:
      return "u" + std::to_string(v.as_unsigned());
    case Kind::floating:
      return "f" + to_string(v);
    case Kind::string:
      return quote(v.as_string());
    case Kind::bytes:
      out = "b[";
      for (std::size_t i = 0; i < v.as_bytes().size(); ++i)
        out += (i ? "," : "") + std::to_string(v.as_bytes()[i]);
      return out + "]";
    case Kind::array:
      out = "[";
      for (std::size_t i = 0; i < v.as_array().size(); ++i)
        out += (i ? "," : "") + shape(v.as_array()[i]);
      return out + "]";
    case Kind::object:
      out = "{";
      for (std::size_t i = 0; i < v.as_object().size(); ++i)
        out += (i ? "," : "") + quote(v.as_object()[i].key) + ":" + shape(v.as_object()[i].value);
      return out + "}";
  }
  return out;
}

}  // namespace velqo::core::json::testing
