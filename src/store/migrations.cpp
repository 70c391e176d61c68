// The page's migrations: each script runs with its ledger change in one transaction.
#include <string>

#include "core/json_write.hpp"
#include "core/sqlite.hpp"
#include "core/utf8.hpp"
#include "store/commands.hpp"
#include "store/frame.hpp"
#include "store/ledger.hpp"

namespace velqo::store {
namespace {

void roll_back(sqlite3* db) {
  (void)core::sqlite::execute(db, "ROLLBACK");  // its own failure changes nothing more
}

bool has_script(const MigrationInfo& migration) {
  return migration.sql && !core::utf8::is_blank(*migration.sql);
}

}  // namespace

Answer db_execute_migration(const DatabaseSlot& slot, MigrationInfo migration) {
  return with_store(slot, reject_not_open, [&](sqlite3* db) -> Answer {
    if (auto begun = core::sqlite::execute(db, "BEGIN DEFERRED"); !begun)
      return failure("创建事务失败: ", begun.error());
    // A failure here shows up in the look-up and the insert below.
    (void)ensure_migrations_table(db);

    const core::sqlite::SqlValue version[] = {migration.version};
    const auto applied =
        core::sqlite::query_has_row(db, "SELECT 1 FROM migrations WHERE version = ?", version);
    if (applied && *applied) {
      roll_back(db);
      return std::string(R"({"alreadyApplied":true,"success":true})");
    }

    if (has_script(migration)) {
      if (auto ran = core::sqlite::execute_batch(db, *migration.sql); !ran) {
        roll_back(db);
        return failure("执行迁移 SQL 失败: ", ran.error());
      }
    }
    const core::sqlite::SqlValue row[] = {migration.version, std::move(migration.name)};
    if (auto recorded = core::sqlite::execute(
            db, "INSERT INTO migrations (version, name, applied_at) VALUES (?, ?, datetime('now'))",
            row);
        !recorded) {
      roll_back(db);
      return failure("记录迁移状态失败: ", recorded.error());
    }
    if (auto committed = core::sqlite::execute(db, "COMMIT"); !committed) {
      roll_back(db);
      return failure("提交事务失败: ", committed.error());
    }
    return core::json::result_record();
  });
}

Answer db_execute_rollback(const DatabaseSlot& slot, MigrationInfo migration) {
  return with_store(slot, reject_not_open, [&](sqlite3* db) -> Answer {
    if (auto begun = core::sqlite::execute(db, "BEGIN DEFERRED"); !begun)
      return failure("创建事务失败: ", begun.error());
    if (has_script(migration)) {
      if (auto ran = core::sqlite::execute_batch(db, *migration.sql); !ran) {
        roll_back(db);
        return failure("执行回滚 SQL 失败: ", ran.error());
      }
    }
    const core::sqlite::SqlValue version[] = {migration.version};
    if (auto removed =
            core::sqlite::execute(db, "DELETE FROM migrations WHERE version = ?", version);
        !removed) {
      roll_back(db);
      return failure("删除迁移记录失败: ", removed.error());
    }
    if (auto committed = core::sqlite::execute(db, "COMMIT"); !committed) {
      roll_back(db);
      return failure("提交事务失败: ", committed.error());
    }
    return core::json::result_record();
  });
}

Answer db_initialize(const DatabaseSlot& slot) {
  return with_store(
      slot, [] { return bool_reply(false); },
      [](sqlite3* db) { return bool_reply(ensure_migrations_table(db).has_value()); });
}

Answer db_exists(const DatabaseSlot& slot) {
  return with_store(
      slot, [] { return bool_reply(false); },
      [](sqlite3* db) {
        const auto count = core::sqlite::query_integer(
            db, "SELECT COUNT(name) FROM sqlite_master WHERE type='table' AND name='migrations'");
        return bool_reply(count && *count > 0);
      });
}

}  // namespace velqo::store
