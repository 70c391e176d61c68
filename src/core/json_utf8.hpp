// The earlier name of core/utf8's sequence check, kept while callers move to core/utf8.hpp.
#pragma once

#include "core/utf8.hpp"

namespace velqo::core::json::detail {

using Utf8Step = utf8::Step;
[[nodiscard]] inline Utf8Step utf8_step(const unsigned char* p, const unsigned char* end) {
  return utf8::step(p, end);
}

}  // namespace velqo::core::json::detail
