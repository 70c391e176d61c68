// Reading a command's arguments from the call's payload, and binding them to typed bodies.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/dispatcher.hpp"
#include "core/json_write.hpp"
#include "platform/arguments.hpp"

namespace velqo::app {

using platform::argument_error;
using platform::read_argument;

// A compile-time argument key.
template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  [[nodiscard]] constexpr std::string_view view() const { return {text, N - 1}; }
};

// One JSON argument of a command row: its key and type.
template <Key K, class T>
struct Arg {
  using type = T;
  static constexpr std::string_view key = K.view();
};

// A row's handler: reads the arguments in the order given (the first that fails rejects the
// call) and calls fn(ctx, values...).
template <auto Fn, class... Args>
Answer bind(Context& ctx) {
  std::tuple<std::optional<typename Args::type>...> values;
  std::string error;
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      using A = std::tuple_element_t<I, std::tuple<Args...>>;
      auto v = read_argument<typename A::type>(ctx.call, A::key);
      if (!v) {
        error = std::move(v.error());
        return false;
      }
      std::get<I>(values).emplace(std::move(*v));
      return true;
    }() && ...);
  }
  (std::index_sequence_for<Args...>{});
  if (!ok) return std::unexpected(std::move(error));
  return std::apply([&](auto&... v) { return Fn(ctx, std::move(*v)...); }, values);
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
