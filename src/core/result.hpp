// The result of work that fails with a text, a command's answer, and the one way to pass a
// failure on.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velqo::core {

// A value (none for void), or the text that says why there is none.
template <class T = void>
using Result = std::expected<T, std::string>;

// A command's answer: the JSON text of its value, or the text that rejects the call.
using Answer = Result<std::string>;

}  // namespace velqo::core

#define VELQO_TRY_CAT_(a, b) a##b
#define VELQO_TRY_NAME_(n) VELQO_TRY_CAT_(velqo_try_, n)
#define VELQO_TRY_IMPL_(name, ...)                                                 \
  ({                                                                               \
    auto&& name = (__VA_ARGS__);                                                   \
    if (!name) return std::unexpected(std::forward<decltype(name)>(name).error()); \
    *std::forward<decltype(name)>(name);                                           \
  })

// VELQO_TRY(expr): the value of the std::expected that expr gives, or else its error returned at
// once from the enclosing function (whose result must take that error). For a
// std::expected<void, E> it is a statement.
#define VELQO_TRY(...) VELQO_TRY_IMPL_(VELQO_TRY_NAME_(__COUNTER__), __VA_ARGS__)
