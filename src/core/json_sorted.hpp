// JSON handled as plain values rather than records (the page's messages, tool schemas, provider
// replies, MCP results): such values hold each key once (the last one given wins) and are
// written with their keys in ascending byte order, at every level.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace velqo::core::json {

// The value with every object's keys in ascending byte order and each key kept once, with the
// last value given for it.
[[nodiscard]] Value sorted_value(Value value);

}  // namespace velqo::core::json
