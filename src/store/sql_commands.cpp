// The page's own SQL on the store: queries, single statements, transactions, and the check
// that the store answers.
#include <algorithm>
#include <string>
#include <vector>

#include "core/json_write.hpp"
#include "core/sqlite.hpp"
#include "store/commands.hpp"
#include "store/frame.hpp"
#include "store/values.hpp"

namespace velqo::store {
namespace {

struct Column {
  std::string name;
  int index;
  std::string key;  // the member's name as JSON, with its colon
};

// The members of a row object: one per distinct column name, in ascending byte order of the
// names; of columns sharing a name the later one gives the value.
std::vector<Column> row_members(sqlite3_stmt* statement) {
  std::vector<Column> columns;
  const int count = statement != nullptr ? sqlite3_column_count(statement) : 0;
  columns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    columns.push_back({name != nullptr ? name : "", i, {}});
  }
  std::stable_sort(columns.begin(), columns.end(),
                   [](const Column& a, const Column& b) { return a.name < b.name; });
  std::vector<Column> members;
  members.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i + 1 < columns.size() && columns[i + 1].name == columns[i].name) continue;
    members.push_back(std::move(columns[i]));
    core::json::append_string(members.back().key, members.back().name);
    members.back().key.push_back(':');
  }
  return members;
}

// {"changes":n,"lastInsertId":id}
void append_execution_record(std::string& out, sqlite3* db) {
  out.append(R"({"changes":)");
  append_integer(out, sqlite3_changes64(db));
  out.append(R"(,"lastInsertId":)");
  append_integer(out, sqlite3_last_insert_rowid(db));
  out.push_back('}');
}

// Binds and steps a compiled statement that must give no rows, then makes it ready to run
// again with other values.
core::sqlite::Result<> run_once(sqlite3* db, sqlite3_stmt* statement,
                                const std::vector<core::sqlite::SqlValue>& values) {
  auto ran = core::sqlite::bind(db, statement, values);
  if (ran) ran = core::sqlite::step_done(db, statement);
  if (statement != nullptr) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);  // the values bound go away after this statement
  }
  return ran;
}

}  // namespace

Answer db_query(const DatabaseSlot& slot, std::string sql, std::vector<core::json::Value> params) {
  return with_store(slot, reject_not_open, [&](sqlite3* db) -> Answer {
    const auto values = json_params_to_sql_values(std::move(params));
    auto statement = core::sqlite::prepare(db, sql);
    if (!statement) return failure("准备 SQL 语句失败: ", statement.error());
    sqlite3_stmt* const stmt = statement->get();
    const std::vector<Column> members = row_members(stmt);
    if (auto bound = core::sqlite::bind(db, stmt, values); !bound)
      return failure("查询执行失败: ", bound.error());

    std::string out = "[";
    while (stmt != nullptr) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return failure("读取行数据失败: ", core::sqlite::message(db));
      if (out.size() > 1) out.push_back(',');
      out.push_back('{');
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i != 0) out.push_back(',');
        out.append(members[i].key);
        append_column(out, stmt, members[i].index);
      }
      out.push_back('}');
    }
    out.push_back(']');
    return out;
  });
}

Answer db_execute(const DatabaseSlot& slot, std::string sql,
                  std::vector<core::json::Value> params) {
  return with_store(slot, reject_not_open, [&](sqlite3* db) -> Answer {
    const auto values = json_params_to_sql_values(std::move(params));
    if (auto ran = core::sqlite::execute(db, sql, values); !ran)
      return failure("执行 SQL 失败: ", ran.error());
    std::string out;
    append_execution_record(out, db);
    return out;
  });
}

Answer db_transaction(const DatabaseSlot& slot, TransactionParams params) {
  return with_store(slot, reject_not_open, [&](sqlite3* db) -> Answer {
    if (auto begun = core::sqlite::execute(db, "BEGIN DEFERRED"); !begun)
      return failure("创建事务失败: ", begun.error());
    std::string out = R"({"results":[)";
    const auto add_record = [&] {
      if (out.back() != '[') out.push_back(',');
      append_execution_record(out, db);
    };
    // A page's batch is mostly one INSERT many times over, and compiling costs more than
    // running it: a statement that works on rows only is kept for a next one of the same text.
    core::sqlite::Statement kept;
    std::string_view kept_sql;
    for (QueryParams& statement : params.statements) {
      const auto values = json_params_to_sql_values(std::move(statement.params));
      core::sqlite::Statement once;
      sqlite3_stmt* compiled = kept.get();
      if (!kept || kept_sql != statement.sql) {
        kept.reset();
        bool rows_only = false;
        auto fresh = core::sqlite::prepare_classified(db, statement.sql, rows_only);
        if (!fresh) {
          (void)core::sqlite::execute(db, "ROLLBACK");
          return failure("执行 SQL 失败: ", fresh.error());
        }
        compiled = fresh->get();
        if (rows_only) {
          kept = std::move(*fresh);
          kept_sql = statement.sql;
        } else {
          once = std::move(*fresh);
        }
      }
      if (auto ran = run_once(db, compiled, values); !ran) {
        (void)core::sqlite::execute(db, "ROLLBACK");
        return failure("执行 SQL 失败: ", ran.error());
      }
      add_record();
    }
    kept.reset();
    if (auto committed = core::sqlite::execute(db, "COMMIT"); !committed) {
      if (sqlite3_get_autocommit(db) == 0) (void)core::sqlite::execute(db, "ROLLBACK");
      return failure("提交事务失败: ", committed.error());
    }
    out.append(R"(],"success":true})");
    return out;
  });
}

Answer db_check_connection(const DatabaseSlot& slot) {
  return with_store(
      slot, [] { return bool_reply(false); },
      [](sqlite3* db) {
        const auto row = core::sqlite::query_has_row(db, "SELECT 1");
        return bool_reply(row && *row);
      });
}

}  // namespace velqo::store
