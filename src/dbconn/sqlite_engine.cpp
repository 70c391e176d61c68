#include "dbconn/sqlite_engine.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/base64.hpp"
#include "core/json_write.hpp"
#include "core/utf8.hpp"
#include "dbconn/values.hpp"

namespace velqo::dbconn {
namespace {

using core::json::Kind;
using core::json::Value;
namespace sqlite = core::sqlite;

sqlite::SqlValue to_sql(const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      return nullptr;
    case Kind::boolean:
      return std::int64_t{v.as_bool() ? 1 : 0};
    case Kind::signed_int:
      return v.as_signed();
    case Kind::unsigned_int:
      if (v.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v.as_unsigned());
      return v.as_double();
    case Kind::floating:
      return v.as_double();
    case Kind::string:
      return v.as_string();
    case Kind::array:
    case Kind::object:
    case Kind::bytes:
      return core::json::to_string(v);
  }
  return nullptr;
}

Value column_value(sqlite3_stmt* statement, int i) {
  switch (sqlite3_column_type(statement, i)) {
    case SQLITE_NULL:
      return Value{};
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(statement, i)));
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(statement, i);
      return std::isfinite(d) ? Value(d) : Value(0);
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, i));
      if (text == nullptr) return Value{};
      return Value(core::utf8::lossy(std::string_view(text, size)));
    }
    case SQLITE_BLOB: {
      const void* blob = sqlite3_column_blob(statement, i);
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, i));
      return Value(core::base64_encode(
          std::string_view(static_cast<const char*>(blob), blob != nullptr ? size : 0)));
    }
    default:
      return Value{};
  }
}

Result<QueryResult> run_one(sqlite3* db, const Statement& s) {
  auto prepared = sqlite::prepare(db, s.sql);
  if (!prepared) return std::unexpected("SQL prepare error: " + prepared.error());
  sqlite3_stmt* statement = prepared->get();

  QueryResult result;
  const int count = statement != nullptr ? sqlite3_column_count(statement) : 0;
  result.columns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    result.columns.push_back(name != nullptr ? core::utf8::lossy(name) : std::string("unknown"));
  }

  std::vector<sqlite::SqlValue> values;
  values.reserve(s.params.size());
  for (const Value& v : s.params) values.push_back(to_sql(v));
  if (auto bound = sqlite::bind(db, statement, values); !bound)
    return std::unexpected("SQL query error: " + bound.error());
  if (statement == nullptr) return result;  // only blanks or comments

  for (;;) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected("Row iteration error: " + sqlite::message(db));
    auto& row = result.rows.emplace_back();
    row.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) row.push_back(column_value(statement, i));
  }
  return result;
}

}  // namespace

Result<std::shared_ptr<SqliteDatabase>> SqliteDatabase::open(const SqliteConfig& config) {
  const std::string file = config.path.value_or(":memory:");
  if (const auto nul = file.find('\0'); nul != std::string::npos) {
    return std::unexpected(
        "Failed to open SQLite database: nul byte found in provided data at "
        "position: " +
        std::to_string(nul));
  }
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (config.readonly.value_or(false)) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (!config.file_must_exist.value_or(false)) flags |= SQLITE_OPEN_CREATE;
  }
  auto opened = sqlite::open(file.c_str(), flags);
  if (!opened) {
    std::string text = opened.error().message;
    if ((opened.error().code & 0xFF) == SQLITE_CANTOPEN) text += ": " + file;
    return std::unexpected("Failed to open SQLite database: " + text);
  }
  sqlite3* db = opened->get();
  (void)sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  sqlite::confine_to_own_file(db);
  return std::make_shared<SqliteDatabase>(std::move(*opened));
}

Results SqliteDatabase::run(std::span<const Statement> statements) {
  auto connection = m_connection.lock();
  std::vector<QueryResult> out;
  out.reserve(statements.size());
  for (const Statement& s : statements) {
    auto one = run_one(connection->get(), s);
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

Result<> SqliteDatabase::ping() {
  auto connection = m_connection.lock();
  auto read = sqlite::query_integer(connection->get(), "SELECT count(*) FROM sqlite_master");
  if (!read) return std::unexpected(std::move(read.error()));
  return {};
}

}  // namespace velqo::dbconn
