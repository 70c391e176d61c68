#include "dbconn/commands.hpp"

#include <cstdio>
#include <utility>

#include "core/debug_text.hpp"
#include "core/json_write.hpp"

namespace velqo::dbconn {
namespace {

using core::json::Writer;

std::string failure(std::string_view error) {
  Writer w;
  w.begin_result(false, error).key("data").null().end_object();
  return std::move(w).take();
}

std::string status_ok() {
  Writer w;
  w.begin_result(true).key("data").null().end_object();
  return std::move(w).take();
}

// {"success":true,"data":<what write puts there>}
template <class Fn>
std::string success(Fn&& write) {
  Writer w;
  w.begin_result(true).key("data");
  write(w);
  w.end_object();
  return std::move(w).take();
}

// One line of the table list's trace on standard output.
void trace(std::string_view label, std::string_view value) {
  std::string line;
  line.reserve(label.size() + value.size() + 1);
  line.append(label).append(value).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string_view tables_sql(DatabaseType type) {
  switch (type) {
    case DatabaseType::Sqlite:
      return "SELECT name AS name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
             "'sqlite_%'";
    case DatabaseType::Mysql:
      return "SELECT table_name AS name FROM information_schema.tables WHERE table_schema = "
             "DATABASE() AND table_type = 'BASE TABLE'";
    case DatabaseType::PostgreSql:
      return "SELECT tablename AS name FROM pg_tables WHERE schemaname = 'public'";
  }
  return {};
}

constexpr std::string_view kMysqlSchema =
    "SELECT c.COLUMN_NAME AS name, c.COLUMN_TYPE AS data_type, "
    "c.IS_NULLABLE = 'YES' AS is_nullable, c.COLUMN_DEFAULT AS column_default, "
    "EXISTS (SELECT 1 FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE k "
    "JOIN INFORMATION_SCHEMA.TABLE_CONSTRAINTS t ON k.CONSTRAINT_SCHEMA = t.CONSTRAINT_SCHEMA "
    "AND k.CONSTRAINT_NAME = t.CONSTRAINT_NAME AND k.TABLE_NAME = t.TABLE_NAME "
    "WHERE k.TABLE_SCHEMA = c.TABLE_SCHEMA AND k.TABLE_NAME = c.TABLE_NAME "
    "AND k.COLUMN_NAME = c.COLUMN_NAME AND t.CONSTRAINT_TYPE = 'PRIMARY KEY') AS is_primary_key, "
    "EXISTS (SELECT 1 FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE k "
    "JOIN INFORMATION_SCHEMA.TABLE_CONSTRAINTS t ON k.CONSTRAINT_SCHEMA = t.CONSTRAINT_SCHEMA "
    "AND k.CONSTRAINT_NAME = t.CONSTRAINT_NAME AND k.TABLE_NAME = t.TABLE_NAME "
    "WHERE k.TABLE_SCHEMA = c.TABLE_SCHEMA AND k.TABLE_NAME = c.TABLE_NAME "
    "AND k.COLUMN_NAME = c.COLUMN_NAME AND t.CONSTRAINT_TYPE = 'UNIQUE') AS is_unique, "
    "c.EXTRA LIKE '%auto_increment%' AS is_auto_increment, "
    "c.CHARACTER_MAXIMUM_LENGTH AS char_max_length, c.NUMERIC_PRECISION AS numeric_precision, "
    "c.NUMERIC_SCALE AS numeric_scale, c.COLLATION_NAME AS `collation`, "
    "c.COLUMN_COMMENT AS `comment` "
    "FROM INFORMATION_SCHEMA.COLUMNS c "
    "WHERE c.TABLE_SCHEMA = DATABASE() AND c.TABLE_NAME = ? "
    "ORDER BY c.ORDINAL_POSITION";

constexpr std::string_view kPostgresSchema =
    "SELECT column_name, data_type, is_nullable, column_default \n"
    "             FROM information_schema.columns \n"
    "             WHERE table_name = $1 AND table_schema = 'public'";

// The table name as a quoted SQLite identifier.
std::string sqlite_identifier(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Answer one_statement(UniversalDatabaseManager& m, const std::string& sql,
                     const std::optional<JsonList>& params,
                     const std::optional<std::string>& connection_id) {
  const JsonList none;
  auto result = m.execute_sql(connection_id, sql, params ? *params : none);
  if (!result) return failure(result.error());
  return success([&](Writer& w) { write_result(w, *result); });
}

void write_results(Writer& w, const std::vector<QueryResult>& results) {
  w.begin_array();
  for (const auto& r : results) write_result(w, r);
  w.end_array();
}

}  // namespace

Answer db_universal_connection_info(UniversalDatabaseManager& m,
                                    std::optional<std::string> connection_id) {
  auto info = m.get_connection_info(connection_id);
  if (!info) return failure(info.error());
  return success([&](Writer& w) { write_info(w, *info); });
}

Answer db_universal_list_connections(UniversalDatabaseManager& m) {
  const auto ids = m.connection_ids();
  const auto fallback = m.default_connection_id();
  return success([&](Writer& w) {
    w.begin_object().member("connections", ids).member("defaultConnectionId", fallback);
    w.end_object();
  });
}

Answer db_universal_set_default_connection(UniversalDatabaseManager& m, std::string connection_id) {
  m.set_default_connection(std::move(connection_id));
  return status_ok();
}

Answer db_universal_create_connection(UniversalDatabaseManager& m, std::string connection_id,
                                      DatabaseConfig config) {
  auto created = m.create_connection(std::move(connection_id), std::move(config));
  return created ? status_ok() : failure(created.error());
}

Answer db_universal_query(UniversalDatabaseManager& m, std::string sql,
                          std::optional<JsonList> params,
                          std::optional<std::string> connection_id) {
  return one_statement(m, sql, params, connection_id);
}

Answer db_universal_execute(UniversalDatabaseManager& m, std::string sql,
                            std::optional<JsonList> params,
                            std::optional<std::string> connection_id) {
  return one_statement(m, sql, params, connection_id);
}

Answer db_universal_transaction(UniversalDatabaseManager& m, std::vector<QueryOperation> operations,
                                std::optional<std::string> connection_id) {
  // The whole sequence runs on one server connection, so that a BEGIN ... COMMIT the page
  // sends stays together; no transaction control is added.
  std::vector<QueryResult> results;
  if (!operations.empty()) {
    std::vector<Statement> statements;
    statements.reserve(operations.size());
    for (const auto& op : operations)
      statements.push_back({op.sql, op.params ? std::span<const core::json::Value>(*op.params)
                                              : std::span<const core::json::Value>()});
    auto ran = m.run(connection_id, statements);
    if (!ran) return failure(ran.error());
    results = std::move(*ran);
  }
  return success([&](Writer& w) { write_results(w, results); });
}

Answer db_universal_execute_batch(UniversalDatabaseManager& m, std::vector<std::string> statements,
                                  std::optional<std::string> connection_id) {
  std::vector<QueryResult> results;
  results.reserve(statements.size());
  for (const auto& sql : statements) {
    auto one = m.execute_sql(connection_id, sql, {});
    if (!one) return failure(one.error());
    results.push_back(std::move(*one));
  }
  return success([&](Writer& w) {
    w.begin_object().key("results");
    write_results(w, results);
    w.end_object();
  });
}

Answer db_universal_get_tables(UniversalDatabaseManager& m,
                               std::optional<std::string> connection_id) {
  trace("db_universal_get_tables called with connection_id: ", core::debug_optional(connection_id));
  auto info = m.get_connection_info(connection_id);
  if (!info) {
    trace("Failed to get connection info: ", info.error());
    return failure(info.error());
  }
  trace("Connection info: ", debug_text(*info));
  const std::string_view sql = tables_sql(info->db_type);
  trace("Executing SQL: ", sql);
  if (info->db_type == DatabaseType::Mysql) {
    constexpr std::pair<std::string_view, std::string_view> diagnostics[] = {
        {"SELECT DATABASE()", "Current database: "},
        {"SHOW DATABASES", "Available databases: "},
        {"SHOW GRANTS", "User grants: "},
    };
    for (const auto& [query, label] : diagnostics) {
      if (auto r = m.execute_sql(connection_id, query, {})) trace(label, debug_text(*r));
    }
  }
  auto result = m.execute_sql(connection_id, sql, {});
  if (!result) {
    trace("Query failed: ", result.error());
    return failure(result.error());
  }
  trace("Query result: ", debug_text(*result));
  std::vector<std::string> names;
  for (std::size_t row = 0; row < result->rows.size(); ++row) {
    const core::json::Value* name = result->find(row, "name");
    if (name != nullptr && name->is_string()) names.push_back(name->as_string());
  }
  trace("Final table names: ", core::debug_list(names));
  return success([&](Writer& w) { w.begin_object().member("tables", names).end_object(); });
}

Answer db_universal_get_table_schema(UniversalDatabaseManager& m, std::string table_name,
                                     std::optional<std::string> connection_id) {
  auto info = m.get_connection_info(connection_id);
  if (!info) return failure(info.error());
  std::string sql;
  JsonList params;
  switch (info->db_type) {
    case DatabaseType::Sqlite:
      sql = "PRAGMA table_info(" + sqlite_identifier(table_name) + ")";
      break;
    case DatabaseType::Mysql:
      sql = kMysqlSchema;
      params.emplace_back(std::move(table_name));
      break;
    case DatabaseType::PostgreSql:
      sql = kPostgresSchema;
      params.emplace_back(std::move(table_name));
      break;
  }
  auto result = m.execute_sql(connection_id, sql, params);
  if (!result) return failure(result.error());
  return success([&](Writer& w) {
    w.begin_object().key("schema");
    write_rows(w, *result);
    w.end_object();
  });
}

Answer db_universal_close_connection(UniversalDatabaseManager& m, std::string connection_id) {
  m.close_connection(connection_id);
  return status_ok();
}

Answer db_universal_close_all_connections(UniversalDatabaseManager& m) {
  m.close_all();
  return status_ok();
}

Answer db_universal_test_connection(UniversalDatabaseManager& m, std::string connection_id) {
  auto info = m.get_connection_info(connection_id);
  if (!info) return failure(info.error());
  // The server is asked before the answer; the connection is closed either way.
  auto pinged = m.ping(connection_id);
  m.close_connection(connection_id);
  if (!pinged) return failure(pinged.error());
  return success([&](Writer& w) { write_info(w, *info); });
}

}  // namespace velqo::dbconn
