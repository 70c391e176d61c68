#include "core/sqlite.hpp"

#include <climits>

namespace velqo::core::sqlite {
namespace {

constexpr std::string_view kReturnedRows = "Execute returned results - did you mean to call query?";

int bind_one(sqlite3_stmt* statement, int index, const SqlValue& value) {
  struct Binder {
    sqlite3_stmt* statement;
    int index;
    int operator()(std::nullptr_t) const { return sqlite3_bind_null(statement, index); }
    int operator()(std::int64_t i) const { return sqlite3_bind_int64(statement, index, i); }
    int operator()(double d) const { return sqlite3_bind_double(statement, index, d); }
    int operator()(const std::string& s) const {
      return sqlite3_bind_text64(statement, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    int operator()(const Blob& b) const {
      // A null pointer would bind NULL, so an empty blob is bound as a zero-length blob.
      if (b.bytes.empty()) return sqlite3_bind_zeroblob(statement, index, 0);
      return sqlite3_bind_blob64(statement, index, b.bytes.data(), b.bytes.size(), SQLITE_STATIC);
    }
  };
  return std::visit(Binder{statement, index}, value);
}

// VACUUM INTO attaches its target while it runs, so refusing to attach covers it. A plain
// VACUUM attaches a private temporary database, named by the empty literal, which reaches no
// file; a name that is not a literal (a parameter, an expression) arrives as null and is refused.
bool reaches_another_file(int action, const char* file) {
  if (action == SQLITE_DETACH) return true;
  return action == SQLITE_ATTACH && (file == nullptr || *file != '\0');
}

int confine_action(void*, int action, const char* file, const char*, const char*, const char*) {
  return reaches_another_file(action, file) ? SQLITE_DENY : SQLITE_OK;
}

// Sees every action a statement takes while it compiles, and confines it as ever.
int note_action(void* rows_only, int action, const char* file, const char*, const char*,
                const char*) {
  if (reaches_another_file(action, file)) return SQLITE_DENY;
  switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      break;
    default:
      *static_cast<bool*>(rows_only) = false;
  }
  return SQLITE_OK;
}

}  // namespace

void confine_to_own_file(sqlite3* db) {
  sqlite3_set_authorizer(db, confine_action, nullptr);
}

std::expected<Connection, OpenFailure> open(const char* file, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file, &raw, flags, nullptr);
  Connection db(raw);
  if (rc == SQLITE_OK) return db;
  return std::unexpected(OpenFailure{rc, db ? message(db.get()) : std::string(sqlite3_errstr(rc))});
}

std::string message(sqlite3* db) {
  const char* text = sqlite3_errmsg(db);
  return text != nullptr ? std::string(text) : std::string(sqlite3_errstr(SQLITE_NOMEM));
}

Result<Statement> prepare(sqlite3* db, std::string_view sql, std::size_t* rest) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(std::string(sqlite3_errstr(SQLITE_TOOBIG)));
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  Statement statement(raw);
  if (rc != SQLITE_OK) {
    std::string text = message(db);
    if ((rc & 0xFF) == SQLITE_ERROR) {
      const int offset = sqlite3_error_offset(db);
      if (offset >= 0) {
        text.append(" in ").append(sql).append(" at offset ").append(std::to_string(offset));
      }
    }
    return std::unexpected(std::move(text));
  }
  if (rest != nullptr) *rest = tail != nullptr ? static_cast<std::size_t>(tail - sql.data()) : 0;
  return statement;
}

Result<Statement> prepare_classified(sqlite3* db, std::string_view sql, bool& rows_only) {
  rows_only = true;
  sqlite3_set_authorizer(db, note_action, &rows_only);
  auto statement = prepare(db, sql);
  confine_to_own_file(db);
  if (statement && !*statement) rows_only = false;
  return statement;
}

Result<> bind(sqlite3* db, sqlite3_stmt* statement, std::span<const SqlValue> values) {
  const int expected = statement != nullptr ? sqlite3_bind_parameter_count(statement) : 0;
  int given = 0;
  // Values are bound up to the statement's count; one value too many is enough to refuse.
  for (const SqlValue& value : values) {
    ++given;
    if (given > expected) break;
    if (bind_one(statement, given, value) != SQLITE_OK) return std::unexpected(message(db));
  }
  if (given != expected) {
    return std::unexpected("Wrong number of parameters passed to query. Got " +
                           std::to_string(given) + ", needed " + std::to_string(expected));
  }
  return {};
}

Result<> step_done(sqlite3* db, sqlite3_stmt* statement) {
  if (statement == nullptr) return {};  // an empty statement has nothing to run
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE) return {};
  if (rc == SQLITE_ROW) return std::unexpected(std::string(kReturnedRows));
  return std::unexpected(message(db));
}

Result<> execute(sqlite3* db, std::string_view sql, std::span<const SqlValue> values) {
  auto statement = prepare(db, sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = bind(db, statement->get(), values); !bound) return bound;
  return step_done(db, statement->get());
}

Result<> execute_batch(sqlite3* db, std::string_view script) {
  while (!script.empty()) {
    std::size_t rest = 0;
    auto statement = prepare(db, script, &rest);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (*statement) {
      int rc = SQLITE_ROW;
      while (rc == SQLITE_ROW) rc = sqlite3_step(statement->get());
      if (rc != SQLITE_DONE) return std::unexpected(message(db));
    }
    if (rest == 0 || rest >= script.size()) break;
    script.remove_prefix(rest);
  }
  return {};
}

Result<std::int64_t> query_integer(sqlite3* db, std::string_view sql,
                                   std::span<const SqlValue> values) {
  auto statement = prepare(db, sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = bind(db, statement->get(), values); !bound)
    return std::unexpected(std::move(bound.error()));
  if (!*statement) return std::unexpected(std::string("Query returned no rows"));
  const int rc = sqlite3_step(statement->get());
  if (rc == SQLITE_DONE) return std::unexpected(std::string("Query returned no rows"));
  if (rc != SQLITE_ROW) return std::unexpected(message(db));
  if (sqlite3_column_type(statement->get(), 0) != SQLITE_INTEGER)
    return std::unexpected(std::string("Invalid column type at index: 0"));
  return sqlite3_column_int64(statement->get(), 0);
}

Result<bool> query_has_row(sqlite3* db, std::string_view sql, std::span<const SqlValue> values) {
  auto statement = prepare(db, sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = bind(db, statement->get(), values); !bound)
    return std::unexpected(std::move(bound.error()));
  if (!*statement) return false;
  const int rc = sqlite3_step(statement->get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(message(db));
}

}  // namespace velqo::core::sqlite
