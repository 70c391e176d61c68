// The program's command rows: arguments bound in the row (platform/command_row.hpp), and answers
// built from plain values.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "app/dispatcher.hpp"
#include "core/json_write.hpp"
#include "platform/arguments.hpp"
#include "platform/command_row.hpp"

namespace velqo::app {

using platform::Arg;
using platform::argument_error;
using platform::bind;
using platform::read_argument;

template <class T>
Result<T> Context::arg(std::string_view key) const {
  return read_argument<T>(call, key);
}

// Answers built from plain values.
template <class T>
[[nodiscard]] Answer json_answer(const T& value) {
  core::json::Writer w;
  w.value(value);
  return std::move(w).take();
}
[[nodiscard]] inline Answer null_answer() {
  return std::string("null");
}

}  // namespace velqo::app
