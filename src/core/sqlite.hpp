// Thin RAII layer over the SQLite C API for every part that opens a database (the store, the
// SQL plugin), and the one rendering of SQLite failures: the text that the commands put after
// their fixed texts.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace velqo::core::sqlite {

struct CloseConnection {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
// Null for a text that holds no statement (only blanks or comments).
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// The failure side of every call here: the text as the commands show it.
using core::Result;

struct Blob {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};
// One value bound to a statement parameter.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// Why a database could not be opened: SQLite's result code and its message (the connection's
// own when one was made, else the code's text).
struct OpenFailure {
  int code = 0;
  std::string message;
};

// Opens `file` with sqlite3_open_v2's `flags`.
[[nodiscard]] std::expected<Connection, OpenFailure> open(const char* file, int flags);

// Keeps the SQL run on `db` to the connection's own database: ATTACH of any file, DETACH and
// VACUUM INTO are refused ("not authorized"). Every connection that runs a page's SQL gets it.
void confine_to_own_file(sqlite3* db);

// SQLite's message for the connection's latest failure.
[[nodiscard]] std::string message(sqlite3* db);

// Compiles the first statement of `sql`; the rest of the text is left alone. `rest`, when
// given, receives the offset just past the compiled statement. A compile error that SQLite
// places at a token reads "<message> in <sql> at offset <n>".
[[nodiscard]] Result<Statement> prepare(sqlite3* db, std::string_view sql,
                                        std::size_t* rest = nullptr);

// As prepare(), and tells whether the statement works on rows only (reads, inserts, updates,
// deletes and functions; no schema, pragma, transaction or attach work). Running such a
// statement again can never need a fresh compile, so it may be reset and reused.
[[nodiscard]] Result<Statement> prepare_classified(sqlite3* db, std::string_view sql,
                                                   bool& rows_only);

// Binds the values by position. Their number must match the statement's parameters.
[[nodiscard]] Result<> bind(sqlite3* db, sqlite3_stmt* statement, std::span<const SqlValue> values);

// Steps once; the statement must finish without producing a row.
[[nodiscard]] Result<> step_done(sqlite3* db, sqlite3_stmt* statement);

// Compiles, binds and steps one statement that gives no rows.
[[nodiscard]] Result<> execute(sqlite3* db, std::string_view sql,
                               std::span<const SqlValue> values = {});

// Runs the statements of a script one after another; the first failure ends the script.
[[nodiscard]] Result<> execute_batch(sqlite3* db, std::string_view script);

// The first column of the first row, which must hold an integer.
[[nodiscard]] Result<std::int64_t> query_integer(sqlite3* db, std::string_view sql,
                                                 std::span<const SqlValue> values = {});

// Whether the query gives at least one row.
[[nodiscard]] Result<bool> query_has_row(sqlite3* db, std::string_view sql,
                                         std::span<const SqlValue> values = {});

}  // namespace velqo::core::sqlite
