// The fifteen db_* commands. Each takes the store slot and its typed arguments and gives the
// JSON text of its answer, or the text that rejects the call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "store/database.hpp"
#include "store/records.hpp"

namespace velqo::store {

using core::Answer;

// What a command that needs the store says when it is not open.
inline constexpr std::string_view kNotOpen = "数据库未初始化";

// SQL
[[nodiscard]] Answer db_query(const DatabaseSlot& slot, std::string sql,
                              std::vector<core::json::Value> params);
[[nodiscard]] Answer db_execute(const DatabaseSlot& slot, std::string sql,
                                std::vector<core::json::Value> params);
[[nodiscard]] Answer db_transaction(const DatabaseSlot& slot, TransactionParams params);
[[nodiscard]] Answer db_check_connection(const DatabaseSlot& slot);

// Backup and restore
[[nodiscard]] Answer db_backup(const DatabaseSlot& slot, std::string app_data_dir);
[[nodiscard]] Answer db_restore_backup(const DatabaseSlot& slot, std::string app_data_dir,
                                       std::optional<std::string> backup_path);

// Migration ledger and scripts
[[nodiscard]] Answer db_execute_migration(const DatabaseSlot& slot, MigrationInfo migration);
[[nodiscard]] Answer db_execute_rollback(const DatabaseSlot& slot, MigrationInfo migration);
[[nodiscard]] Answer db_initialize(const DatabaseSlot& slot);
[[nodiscard]] Answer db_exists(const DatabaseSlot& slot);

// Migration status, version and rollback
[[nodiscard]] Answer db_get_version(const DatabaseSlot& slot);
[[nodiscard]] Answer db_get_applied_migrations(const DatabaseSlot& slot);
[[nodiscard]] Answer db_get_migration_status(const DatabaseSlot& slot);
[[nodiscard]] Answer db_migrate(const DatabaseSlot& slot);
[[nodiscard]] Answer db_rollback(const DatabaseSlot& slot, std::int64_t target_version);

}  // namespace velqo::store
