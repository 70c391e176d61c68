// The named-connection family's rows: each db_universal_* function gets the state's connection
// registry and its typed arguments, and runs on the task pool.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/arguments.hpp"
#include "dbconn/commands.hpp"

namespace velqo::app::rows {

template <auto Fn, class... Args>
constexpr Command dbconn_row(std::string_view name) {
  return slot_row<&AppState::dbconn, Fn, Args...>(name, Runs::task);
}

using ConnectionId = Arg<"connectionId", std::optional<std::string>>;
using RequiredConnectionId = Arg<"connectionId", std::string>;
using Params = Arg<"params", std::optional<dbconn::JsonList>>;

inline constexpr std::array kDbconnRows{
    dbconn_row<dbconn::db_universal_connection_info, ConnectionId>("db_universal_connection_info"),
    dbconn_row<dbconn::db_universal_list_connections>("db_universal_list_connections"),
    dbconn_row<dbconn::db_universal_set_default_connection, RequiredConnectionId>(
        "db_universal_set_default_connection"),
    dbconn_row<dbconn::db_universal_create_connection, RequiredConnectionId,
               Arg<"connectionConfig", dbconn::DatabaseConfig>>("db_universal_create_connection"),
    dbconn_row<dbconn::db_universal_query, Arg<"sql", std::string>, Params, ConnectionId>(
        "db_universal_query"),
    dbconn_row<dbconn::db_universal_execute, Arg<"sql", std::string>, Params, ConnectionId>(
        "db_universal_execute"),
    dbconn_row<dbconn::db_universal_transaction,
               Arg<"shellOperations", std::vector<dbconn::QueryOperation>>, ConnectionId>(
        "db_universal_transaction"),
    dbconn_row<dbconn::db_universal_execute_batch, Arg<"statements", std::vector<std::string>>,
               ConnectionId>("db_universal_execute_batch"),
    dbconn_row<dbconn::db_universal_get_tables, ConnectionId>("db_universal_get_tables"),
    dbconn_row<dbconn::db_universal_get_table_schema, Arg<"tableName", std::string>, ConnectionId>(
        "db_universal_get_table_schema"),
    dbconn_row<dbconn::db_universal_close_connection, RequiredConnectionId>(
        "db_universal_close_connection"),
    dbconn_row<dbconn::db_universal_close_all_connections>("db_universal_close_all_connections"),
    dbconn_row<dbconn::db_universal_test_connection, RequiredConnectionId>(
        "db_universal_test_connection"),
};

}  // namespace velqo::app::rows
