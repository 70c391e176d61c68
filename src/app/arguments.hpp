// The program's command rows: arguments bound in the row (platform/command_row.hpp), rows whose
// function gets a slot of the shared state or only its values, and answers built from plain
// values.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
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

// The member of the shared state that a slot names: a data member, or a member function that
// gives it.
template <auto Slot>
decltype(auto) slot_of(AppState& state) {
  if constexpr (std::is_member_function_pointer_v<decltype(Slot)>)
    return (state.*Slot)();
  else
    return (state.*Slot);
}

// A row whose function gets the state slot it names instead of the context, then the values:
//   slot_row<&AppState::db, store::db_query, Arg<"sql", std::string>>("db_query", Runs::task)
template <auto Slot, auto Fn, class... Args>
Answer on_slot(Context& ctx, typename Args::type... values) {
  return Fn(slot_of<Slot>(ctx.app.state), std::move(values)...);
}
template <auto Slot, auto Fn, class... Args>
constexpr Command slot_row(std::string_view name, Runs runs, Needs needs = Needs::nothing) {
  return Command{name, runs, needs, &bind<on_slot<Slot, Fn, Args...>, Args...>};
}

// A row whose function needs nothing but the values:
//   plain_row<net::get_page_metadata, Arg<"url", std::string>>("get_page_metadata", Runs::blocking)
template <auto Fn, class... Args>
Answer on_values(Context&, typename Args::type... values) {
  return Fn(std::move(values)...);
}
template <auto Fn, class... Args>
constexpr Command plain_row(std::string_view name, Runs runs, Needs needs = Needs::nothing) {
  return Command{name, runs, needs, &bind<on_values<Fn, Args...>, Args...>};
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
