// The argument records of the store commands. An argument object arrives already parsed, so a
// key given twice keeps its last value and members are checked in ascending order of their
// keys; other keys are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"

namespace velqo::store {

// One statement with its parameter values.
struct QueryParams {
  std::string sql;
  std::vector<core::json::Value> params;
};

// The statements of one transaction, in order.
struct TransactionParams {
  std::vector<QueryParams> statements;
};

// One migration of the page: its version, name and script (forward or undo).
struct MigrationInfo {
  std::int64_t version = 0;
  std::string name;
  std::optional<std::string> sql;
};

}  // namespace velqo::store

namespace velqo::core::json {

template <>
struct Record<store::QueryParams> {
  using T = store::QueryParams;
  static constexpr std::string_view name = "QueryParams";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields =
      std::make_tuple(field("sql", &T::sql), field("params", &T::params));
};

template <>
struct Record<store::TransactionParams> {
  using T = store::TransactionParams;
  static constexpr std::string_view name = "TransactionParams";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields = std::make_tuple(field("statements", &T::statements));
};

template <>
struct Record<store::MigrationInfo> {
  using T = store::MigrationInfo;
  static constexpr std::string_view name = "MigrationInfo";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields = std::make_tuple(field("version", &T::version),
                                                 field("name", &T::name), field("sql", &T::sql));
};

}  // namespace velqo::core::json
