// Reading one argument of an IPC call from its payload, with the one rejection text of every
// command: the program's own and the plugins'.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/json_read.hpp"
#include "platform/ipc.hpp"

namespace velqo::platform {

// "invalid args `key` for command `name`: reason"
[[nodiscard]] std::string argument_error(std::string_view command, std::string_view key,
                                         std::string_view reason);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// Reads one argument. An optional argument (std::optional<T>) that is missing or null is
// absent; anything else must be present and read as T.
template <class T>
[[nodiscard]] std::expected<T, std::string> read_argument(const platform::Invocation& call,
                                                          std::string_view key) {
  const std::string& command = call.command;
  if (std::holds_alternative<core::json::Bytes>(call.payload)) {
    return std::unexpected(argument_error(command, key,
                                          "command " + command + " expected a value for key " +
                                              std::string(key) +
                                              " but the IPC call used a bytes payload"));
  }
  const core::json::Value* member = std::get<core::json::Value>(call.payload).find(key);
  if (member == nullptr) {
    if constexpr (detail::IsOptional<T>::value) {
      return T{};
    } else {
      return std::unexpected(argument_error(
          command, key, "command " + command + " missing required key " + std::string(key)));
    }
  }
  auto value = core::json::read<T>(*member);
  if (!value) return std::unexpected(argument_error(command, key, value.error().message));
  return std::move(*value);
}

}  // namespace velqo::platform
