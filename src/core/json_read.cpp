#include "core/json_read.hpp"

namespace velqo::core::json {

ReadError invalid_type(const Value& v, std::string_view expected) {
  return {"invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected),
          v.end_offset()};
}

ReadError invalid_value(const Value& v, std::string_view expected) {
  return {"invalid value: " + describe_unexpected(v) + ", expected " + std::string(expected),
          v.end_offset()};
}

ReadError invalid_length(std::size_t len, std::string_view expected, const Value& at) {
  return {"invalid length " + std::to_string(len) + ", expected " + std::string(expected),
          at.end_offset()};
}

ReadError missing_field(std::string_view key, const Value& at) {
  return {"missing field `" + std::string(key) + "`", at.end_offset()};
}

ReadError duplicate_field(std::string_view key, const Value& at) {
  return {"duplicate field `" + std::string(key) + "`", at.end_offset()};
}

ReadError unknown_variant(std::string_view given, const std::string_view* names, std::size_t count,
                          const Value& at) {
  std::string message = "unknown variant `" + std::string(given) + "`, ";
  auto ticked = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (count == 0) {
    message += "there are no variants";
  } else if (count == 1) {
    message += "expected " + ticked(names[0]);
  } else if (count == 2) {
    message += "expected " + ticked(names[0]) + " or " + ticked(names[1]);
  } else {
    message += "expected one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) message += ", ";
      message += ticked(names[i]);
    }
  }
  return {std::move(message), at.end_offset()};
}

std::string describe_read_error(std::string_view text, const ReadError& error) {
  const TextPosition at = position_of(text, error.offset);
  return error.message + " at line " + std::to_string(at.line) + " column " +
         std::to_string(at.column);
}

}  // namespace velqo::core::json
