// Running one function on a thread of its own with a chosen stack size, and waiting for it.
// Building the application context recurses deeply enough that the default stack is not a
// safe bet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace velqo::app {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ThreadFailure {
  enum class Kind : std::uint8_t {
    not_started,  // the thread could not be made
    threw,        // the function ended with an exception
  };
  Kind kind;
  std::string message;
};

// Runs `job` on a new thread with exactly `stack_size` bytes of stack and joins it.
[[nodiscard]] std::expected<void, ThreadFailure> run_with_stack(std::size_t stack_size,
                                                                std::function<void()> job);

// The same for a function with a result.
template <class F>
[[nodiscard]] auto run_with_stack_for(std::size_t stack_size, F&& fn)
    -> std::expected<std::invoke_result_t<F>, ThreadFailure> {
  std::optional<std::invoke_result_t<F>> result;
  auto done = run_with_stack(stack_size, [&] { result.emplace(fn()); });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*result);
}

}  // namespace velqo::app
