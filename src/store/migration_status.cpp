// Reading the migration ledger, and trimming it back to a version.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_write.hpp"
#include "core/sqlite.hpp"
#include "store/commands.hpp"
#include "store/frame.hpp"
#include "store/ledger.hpp"

namespace velqo::store {
namespace {

struct MigrationResult {
  bool success = false;
  std::int64_t initial_version = 0;
  std::int64_t final_version = 0;
  std::int64_t applied_migrations = 0;
  std::optional<std::string> error;
};

Answer write(const MigrationResult& result) {
  core::json::Writer out;
  out.begin_object();
  out.member("success", result.success);
  out.member("initial_version", result.initial_version);
  out.member("final_version", result.final_version);
  out.member("applied_migrations", result.applied_migrations);
  out.member("error", result.error);
  out.end_object();
  return std::move(out).take();
}

Answer not_open_result() {
  MigrationResult result;
  result.error = std::string(kNotOpen);
  return write(result);
}

enum class Shape : std::uint8_t {
  applied_row,  // applied_at, name, version
  status,       // version, name, applied, applied_at
};

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// Empty when the column holds the type; otherwise why it cannot be read as that type.
std::optional<std::string> wrong_type(sqlite3_stmt* statement, int index, int type) {
  const int actual = sqlite3_column_type(statement, index);
  if (actual == type) return std::nullopt;
  const char* name = sqlite3_column_name(statement, index);
  return "Invalid column type " + std::string(type_name(actual)) +
         " at index: " + std::to_string(index) + ", name: " + (name != nullptr ? name : "");
}

std::string_view column_text(sqlite3_stmt* statement, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index))};
}

Answer list_ledger(const DatabaseSlot& slot, Shape shape) {
  return with_store(slot, reject_not_open, [&](sqlite3* db) -> Answer {
    (void)ensure_migrations_table(db);
    auto statement = core::sqlite::prepare(
        db, "SELECT version, name, applied_at FROM migrations ORDER BY version");
    if (!statement) return failure("准备 SQL 语句失败: ", statement.error());
    sqlite3_stmt* const stmt = statement->get();
    if (auto bound = core::sqlite::bind(db, stmt, {}); !bound)
      return failure("查询迁移失败: ", bound.error());

    core::json::Writer out;
    out.begin_array();
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return failure("读取迁移数据失败: ", core::sqlite::message(db));
      for (const auto& [index, type] :
           {std::pair{0, SQLITE_INTEGER}, std::pair{1, SQLITE_TEXT}, std::pair{2, SQLITE_TEXT}}) {
        if (auto wrong = wrong_type(stmt, index, type))
          return failure("读取迁移数据失败: ", *wrong);
      }
      const std::int64_t version = sqlite3_column_int64(stmt, 0);
      const std::string_view name = column_text(stmt, 1);
      const std::string_view applied_at = column_text(stmt, 2);
      out.begin_object();
      if (shape == Shape::applied_row) {
        out.member("applied_at", applied_at);
        out.member("name", name);
        out.member("version", version);
      } else {
        out.member("version", version);
        out.member("name", name);
        out.member("applied", true);
        out.member("applied_at", applied_at);
      }
      out.end_object();
    }
    out.end_array();
    return std::move(out).take();
  });
}

}  // namespace

Answer db_get_version(const DatabaseSlot& slot) {
  const auto answer = [](std::int64_t version) {
    core::json::Writer out;
    out.begin_object().member("version", version).end_object();
    return Answer(std::move(out).take());
  };
  return with_store(
      slot, [&] { return answer(0); },
      [&](sqlite3* db) {
        (void)ensure_migrations_table(db);
        // An empty ledger gives NULL, which is no integer: 0 as well.
        return answer(
            core::sqlite::query_integer(db, "SELECT MAX(version) as version FROM migrations")
                .value_or(0));
      });
}

Answer db_get_applied_migrations(const DatabaseSlot& slot) {
  return list_ledger(slot, Shape::applied_row);
}

Answer db_get_migration_status(const DatabaseSlot& slot) {
  return list_ledger(slot, Shape::status);
}

Answer db_migrate(const DatabaseSlot& slot) {
  return with_store(slot, not_open_result, [](sqlite3* db) {
    MigrationResult result;
    result.success = true;
    result.initial_version = read_ledger_version(db);
    result.final_version = read_ledger_version(db);
    // Wrapping, so that a ledger changed by another process in between cannot overflow.
    result.applied_migrations =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(result.final_version) -
                                  static_cast<std::uint64_t>(result.initial_version));
    return write(result);
  });
}

Answer db_rollback(const DatabaseSlot& slot, std::int64_t target_version) {
  return with_store(slot, not_open_result, [&](sqlite3* db) {
    MigrationResult result;
    result.initial_version = read_ledger_version(db);
    const core::sqlite::SqlValue target[] = {target_version};
    if (core::sqlite::execute(db, "DELETE FROM migrations WHERE version > ?", target)) {
      result.success = true;
      result.final_version = read_ledger_version(db);
    } else {
      result.final_version = result.initial_version;
      result.error = "删除迁移记录失败";
    }
    return write(result);
  });
}

}  // namespace velqo::store
