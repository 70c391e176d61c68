// What the rows of both command tables (the program's and the plugins') are made of: where a
// command runs, and the binding that reads its arguments and hands them to a typed function.
//
//   Answer log(Call&, std::uint8_t level, std::optional<std::string> file);
//   {"plugin:log|log", Runs::inline_call,
//    &bind<log, Arg<"level", std::uint8_t>, Arg<"file", std::optional<std::string>>>}
//
// The arguments are read in the order the row lists them; the first that fails rejects the
// call with its text, and the function is not called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.hpp"

namespace velqo::platform {

using core::Answer;
using core::Result;

enum class Runs : std::uint8_t {
  inline_call,  // on the thread that delivered the call (the shell's main thread); must not block
  task,         // on the runtime's task pool
  blocking,     // on the runtime's blocking pool (files, network, databases, processes)
};

// A compile-time argument key.
template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  [[nodiscard]] constexpr std::string_view view() const { return {text, N - 1}; }
};

// One JSON argument of a row: its key and type, read with the context's arg<T>(key) (an
// std::optional<T> is absent when missing or null).
template <Key K, class T>
struct Arg {
  using type = T;
  static constexpr std::string_view key = K.view();
  template <class Ctx>
  static Result<T> read(Ctx& ctx) {
    return ctx.template arg<T>(key);
  }
};

// Besides Arg, a row may list any reader of this shape: `using type = T;` and
// `static Result<T> read(Ctx&)`, for a value that takes more than one key or a check before the
// next argument is read (its failure text rejects the call as it stands). Read<fn> makes one of
// a function `Result<T> fn(Ctx&)`.

namespace detail {
template <class F>
struct Reader;
template <class T, class C>
struct Reader<core::Result<T> (*)(C&)> {
  using type = T;
};
}  // namespace detail

template <auto Fn>
struct Read {
  using type = typename detail::Reader<decltype(Fn)>::type;
  template <class Ctx>
  static Result<type> read(Ctx& ctx) {
    return Fn(ctx);
  }
};

namespace detail {
template <class F>
struct Body;
template <class C, class... P>
struct Body<core::Answer (*)(C&, P...)> {
  using Context = C;
  using Values = void (*)(std::decay_t<P>...);
};

// Reads the first reader's value, then the rest's, then calls the function with them all.
template <auto Fn, class Ctx, class... Readers>
struct Bound {
  template <class... V>
  static core::Answer call(Ctx& ctx, V&... values) {
    return Fn(ctx, std::move(values)...);
  }
};
template <auto Fn, class Ctx, class R, class... Rest>
struct Bound<Fn, Ctx, R, Rest...> {
  template <class... V>
  static core::Answer call(Ctx& ctx, V&... values) {
    auto value = R::read(ctx);
    if (!value) return std::unexpected(std::move(value.error()));
    return Bound<Fn, Ctx, Rest...>::call(ctx, values..., *value);
  }
};
}  // namespace detail

// A row's handler: reads the arguments in order, then calls fn(ctx, values...).
template <auto Fn, class... Readers>
core::Answer bind(typename detail::Body<decltype(Fn)>::Context& ctx) {
  using Context = typename detail::Body<decltype(Fn)>::Context;
  static_assert(std::is_same_v<typename detail::Body<decltype(Fn)>::Values,
                               void (*)(typename Readers::type...)>,
                "the function takes the row's argument types in the row's order");
  return detail::Bound<Fn, Context, Readers...>::call(ctx);
}

}  // namespace velqo::platform
