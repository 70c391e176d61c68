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
#include "store/database.hpp"
#include "store/records.hpp"

namespace velqo::store {

using Reply = std::expected<std::string, std::string>;

// What a command that needs the store says when it is not open.
inline constexpr std::string_view kNotOpen = "数据库未初始化";

// SQL
[[nodiscard]] Reply db_query(const DatabaseSlot& slot, std::string sql,
                             std::vector<core::json::Value> params);
[[nodiscard]] Reply db_execute(const DatabaseSlot& slot, std::string sql,
                               std::vector<core::json::Value> params);
[[nodiscard]] Reply db_transaction(const DatabaseSlot& slot, TransactionParams params);
[[nodiscard]] Reply db_check_connection(const DatabaseSlot& slot);

// Backup and restore
[[nodiscard]] Reply db_backup(const DatabaseSlot& slot, std::string app_data_dir);
[[nodiscard]] Reply db_restore_backup(const DatabaseSlot& slot, std::string app_data_dir,
                                      std::optional<std::string> backup_path);

// Migration ledger and scripts
[[nodiscard]] Reply db_execute_migration(const DatabaseSlot& slot, MigrationInfo migration);
[[nodiscard]] Reply db_execute_rollback(const DatabaseSlot& slot, MigrationInfo migration);
[[nodiscard]] Reply db_initialize(const DatabaseSlot& slot);
[[nodiscard]] Reply db_exists(const DatabaseSlot& slot);

// Migration status, version and rollback
[[nodiscard]] Reply db_get_version(const DatabaseSlot& slot);
[[nodiscard]] Reply db_get_applied_migrations(const DatabaseSlot& slot);
[[nodiscard]] Reply db_get_migration_status(const DatabaseSlot& slot);
[[nodiscard]] Reply db_migrate(const DatabaseSlot& slot);
[[nodiscard]] Reply db_rollback(const DatabaseSlot& slot, std::int64_t target_version);

}  // namespace velqo::store
