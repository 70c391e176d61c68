// The store family's rows: each db_* function gets the state's store slot and its typed
// arguments, and runs on the task pool.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/arguments.hpp"
#include "store/commands.hpp"

namespace velqo::app::rows {

template <auto Fn, class... Args>
constexpr Command store_row(std::string_view name) {
  return slot_row<&AppState::db, Fn, Args...>(name, Runs::task);
}
using JsonList = std::vector<core::json::Value>;

inline constexpr std::array kStoreRows{
    store_row<store::db_query, Arg<"sql", std::string>, Arg<"params", JsonList>>("db_query"),
    store_row<store::db_execute, Arg<"sql", std::string>, Arg<"params", JsonList>>("db_execute"),
    store_row<store::db_transaction, Arg<"params", store::TransactionParams>>("db_transaction"),
    store_row<store::db_check_connection>("db_check_connection"),
    store_row<store::db_backup, Arg<"appDataDir", std::string>>("db_backup"),
    store_row<store::db_restore_backup, Arg<"appDataDir", std::string>,
              Arg<"backupPath", std::optional<std::string>>>("db_restore_backup"),
    store_row<store::db_execute_migration, Arg<"migration", store::MigrationInfo>>(
        "db_execute_migration"),
    store_row<store::db_execute_rollback, Arg<"migration", store::MigrationInfo>>(
        "db_execute_rollback"),
    store_row<store::db_initialize>("db_initialize"),
    store_row<store::db_exists>("db_exists"),
    store_row<store::db_get_version>("db_get_version"),
    store_row<store::db_get_applied_migrations>("db_get_applied_migrations"),
    store_row<store::db_get_migration_status>("db_get_migration_status"),
    store_row<store::db_migrate>("db_migrate"),
    store_row<store::db_rollback, Arg<"targetVersion", std::int64_t>>("db_rollback"),
};

}  // namespace velqo::app::rows
