// The migration ledger table, shared by the migration commands.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/sqlite.hpp"

namespace velqo::store {

inline constexpr std::string_view kMigrationsTable =
    "CREATE TABLE IF NOT EXISTS migrations (\n"
    "                version INTEGER PRIMARY KEY,\n"
    "                name TEXT NOT NULL,\n"
    "                applied_at TEXT NOT NULL\n"
    "            )";

[[nodiscard]] inline core::sqlite::Result<> ensure_migrations_table(sqlite3* db) {
  return core::sqlite::execute(db, kMigrationsTable);
}

// The highest recorded version; 0 when the ledger is empty or cannot be read (it is never
// created here).
[[nodiscard]] inline std::int64_t read_ledger_version(sqlite3* db) {
  return core::sqlite::query_integer(db, "SELECT COALESCE(MAX(version), 0) FROM migrations")
      .value_or(0);
}

}  // namespace velqo::store
