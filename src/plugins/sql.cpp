// The SQL plugin: SQLite databases that a page opens by a "sqlite:<file>" text and then queries
// with bound values. A relative file lies in the plugin's folder (the program's config folder);
// a file outside it must be in reach of the file-system scope, and no statement reaches another
// file (ATTACH, VACUUM INTO).
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/path_pattern.hpp"
#include "core/error.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/json_write.hpp"
#include "core/paths.hpp"
#include "core/sqlite.hpp"
#include "plugins/catalogue.hpp"
#include "plugins/fs_scope.hpp"

namespace velqo::plugins {
namespace {

namespace fs = std::filesystem;
using core::json::Kind;
using core::json::Value;

constexpr std::string_view sqlite_prefix = "sqlite:";
constexpr int busy_timeout_ms = 5000;

using core::sqlite::Connection;
using core::sqlite::message;
using core::sqlite::Statement;

// One open database. Calls on it take turns; closing it while a call runs lets that call
// finish first (the call holds its own reference).
using Database = core::Guarded<Connection>;

// The databases by the text the page loaded them with.
struct SqlState {
  core::Guarded<std::map<std::string, std::shared_ptr<Database>, std::less<>>> databases;
};

std::string not_loaded(std::string_view db) {
  return "database " + std::string(db) + " is not loaded";
}

// Whether `path` lies inside `folder`, both resolved.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
    if (outer->empty()) continue;  // a trailing separator
    if (inner == path.end() || *inner != *outer) return false;
  }
  return inner != path.end();
}

// The file a "sqlite:" text names, resolved: a relative one lies in the config folder of
// `identifier`. It must stay inside that folder, or else be in reach of the file-system scope.
std::expected<fs::path, std::string> database_file(Services& services, std::string_view db) {
  if (!db.starts_with(sqlite_prefix)) {
    const std::size_t colon = db.find(':');
    if (colon == std::string_view::npos)
      return std::unexpected("invalid database text " + std::string(db) +
                             ": expected sqlite:<file>");
    return std::unexpected("the " + std::string(db.substr(0, colon)) +
                           " driver is not supported: only sqlite: databases can be loaded");
  }
  const std::string_view given = db.substr(sqlite_prefix.size());
  const fs::path file(given);
  if (file.empty())
    return std::unexpected("invalid database text " + std::string(db) +
                           ": the file name is missing");
  const fs::path config = core::paths::config_home();
  const fs::path folder =
      config.empty() ? fs::path() : config / std::string(services.context.config.identifier);
  if (folder.empty() && !file.is_absolute())
    return std::unexpected(std::string("the config folder is not known"));
  const fs::path resolved = config::resolved_path(file.is_absolute() ? file : folder / file);
  if (!folder.empty() && lies_inside(resolved, config::resolved_path(folder))) return resolved;
  if (fs_scope_admits(services, resolved)) return resolved;
  return std::unexpected("forbidden path: " + std::string(given));
}

std::expected<std::shared_ptr<Database>, std::string> open_database(const fs::path& file) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  if (ec)
    return std::unexpected("cannot create the folder " + file.parent_path().string() + ": " +
                           core::os_error_text(ec));
  auto opened = core::sqlite::open(file.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                     SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (!opened)
    return std::unexpected("cannot open the database " + file.string() + ": " +
                           opened.error().message);
  Connection connection = std::move(*opened);
  sqlite3_busy_timeout(connection.get(), busy_timeout_ms);
  core::sqlite::confine_to_own_file(connection.get());
  return std::make_shared<Database>(std::move(connection));
}

std::shared_ptr<Database> find_database(Services& services, std::string_view db) {
  SqlState& state = services.state<SqlState>();
  auto databases = state.databases.lock();
  auto it = databases->find(db);
  return it == databases->end() ? nullptr : it->second;
}

// The value a parameter takes: numbered parameters ($1, ?1, :1, @1) name their value, the others
// take the value at their own position.
std::size_t value_index(sqlite3_stmt* statement, int parameter) {
  const char* name = sqlite3_bind_parameter_name(statement, parameter);
  if (name != nullptr && name[0] != '\0' && name[1] != '\0') {
    std::size_t number = 0;
    bool digits = true;
    for (const char* c = name + 1; *c != '\0' && digits; ++c) {
      digits = *c >= '0' && *c <= '9' && number < 1'000'000;
      number = number * 10 + static_cast<std::size_t>(*c - '0');
    }
    if (digits && number > 0) return number - 1;
  }
  return static_cast<std::size_t>(parameter - 1);
}

// Integers, reals, text and null as themselves, flags as 0 and 1, arrays of bytes as blobs, any
// other array or object as its JSON text.
int bind_value(sqlite3_stmt* statement, int parameter, const Value& value) {
  switch (value.kind()) {
    case Kind::null:
      return sqlite3_bind_null(statement, parameter);
    case Kind::boolean:
      return sqlite3_bind_int64(statement, parameter, value.as_bool() ? 1 : 0);
    case Kind::signed_int:
      return sqlite3_bind_int64(statement, parameter, value.as_signed());
    case Kind::unsigned_int:
      // As SQLite itself stores an integer literal too large for 64 bits: as a real.
      if (value.as_unsigned() >
          static_cast<std::uint64_t>(std::numeric_limits<sqlite3_int64>::max()))
        return sqlite3_bind_double(statement, parameter, static_cast<double>(value.as_unsigned()));
      return sqlite3_bind_int64(statement, parameter,
                                static_cast<sqlite3_int64>(value.as_unsigned()));
    case Kind::floating:
      return sqlite3_bind_double(statement, parameter, value.as_double());
    case Kind::string:
      return sqlite3_bind_text64(statement, parameter, value.as_string().data(),
                                 value.as_string().size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    case Kind::bytes:
      return sqlite3_bind_blob64(statement, parameter, value.as_bytes().data(),
                                 value.as_bytes().size(), SQLITE_TRANSIENT);
    case Kind::array:
      if (value.as_array().empty()) return sqlite3_bind_zeroblob(statement, parameter, 0);
      [[fallthrough]];
    case Kind::object: {
      const std::string text = core::json::to_string(value);
      return sqlite3_bind_text64(statement, parameter, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    }
  }
  return SQLITE_MISUSE;
}

std::expected<void, std::string> bind_all(sqlite3* db, sqlite3_stmt* statement,
                                          const std::vector<Value>& values) {
  const int count = sqlite3_bind_parameter_count(statement);
  for (int parameter = 1; parameter <= count; ++parameter) {
    const std::size_t index = value_index(statement, parameter);
    if (index >= values.size()) {
      return std::unexpected("the query needs a value for parameter " + std::to_string(index + 1) +
                             " but " + std::to_string(values.size()) + " values were given");
    }
    if (bind_value(statement, parameter, values[index]) != SQLITE_OK)
      return std::unexpected(message(db));
  }
  return {};
}

// Compiles the statement that starts at `sql`; null when only blanks or comments are left.
std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view& sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &raw, &tail);
  Statement statement(raw);
  if (rc != SQLITE_OK) return std::unexpected(message(db));
  sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
  return statement;
}

void write_column(core::json::Writer& out, sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      out.value(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
      break;
    case SQLITE_FLOAT:
      out.value(sqlite3_column_double(statement, column));
      break;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      out.value(std::string_view(
          text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
      break;
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      out.begin_array();
      for (std::size_t i = 0; i < size; ++i) out.value(data[i]);
      out.end_array();
      break;
    }
    default:
      out.null();
  }
}

using Values = std::optional<std::vector<Value>>;
// The rows of a query: the loaded database's text, the statements, and their values.
using Db = Arg<"db", std::string>;
using QueryText = Arg<"query", std::string>;
using QueryValues = Arg<"values", Values>;

Answer load(Call& call, std::string db) {
  const fs::path file = VELQO_TRY(database_file(call.services, db));
  SqlState& state = call.services.state<SqlState>();
  if (state.databases.with([&](const auto& databases) { return databases.contains(db); }))
    return json_text(db);
  auto database = VELQO_TRY(open_database(file));
  // Another call may have opened it meanwhile; the first one stays.
  state.databases.lock()->try_emplace(db, std::move(database));
  return json_text(db);
}

// Runs every statement of the text; answers [rowsAffected, lastInsertId].
Answer execute(sqlite3* db, std::string_view rest, const std::vector<Value>& values) {
  std::int64_t affected = 0;
  while (!rest.empty()) {
    const std::size_t left = rest.size();
    const Statement statement = VELQO_TRY(prepare(db, rest));
    if (!statement) {
      if (rest.size() == left) break;  // nothing but blanks and comments
      continue;
    }
    VELQO_TRY(bind_all(db, statement.get(), values));
    // sqlite3_changes() keeps the count of the last data statement, so a statement counts only
    // when it changed the total (row triggers add to the total but not to its own count).
    const sqlite3_int64 before = sqlite3_total_changes64(db);
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(statement.get());
    if (rc != SQLITE_DONE) return std::unexpected(message(db));
    if (sqlite3_total_changes64(db) != before) affected += sqlite3_changes64(db);
  }
  core::json::Writer out;
  out.begin_array().value(affected).value(static_cast<std::int64_t>(sqlite3_last_insert_rowid(db)));
  return std::move(out.end_array()).take();
}

// One statement; its rows as objects of column name -> value.
Answer select(sqlite3* db, std::string_view rest, const std::vector<Value>& values) {
  const Statement statement = VELQO_TRY(prepare(db, rest));
  if (!statement) return std::unexpected("the query holds no statement");
  VELQO_TRY(bind_all(db, statement.get(), values));
  sqlite3_stmt* s = statement.get();
  const int columns = sqlite3_column_count(s);
  core::json::Writer out;
  out.begin_array();
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    out.begin_object();
    for (int column = 0; column < columns; ++column) {
      out.key(sqlite3_column_name(s, column));
      write_column(out, s, column);
    }
    out.end_object();
  }
  if (rc != SQLITE_DONE) return std::unexpected(message(db));
  return std::move(out.end_array()).take();
}

// A query of a loaded database, run under its lock.
template <Answer (*Run)(sqlite3*, std::string_view, const std::vector<Value>&)>
Answer on_database(Call& call, std::string db, std::string query, Values values) {
  const auto database = find_database(call.services, db);
  if (!database) return std::unexpected(not_loaded(db));
  return database->with([&](const Connection& connection) {
    return Run(connection.get(), query, values.value_or(std::vector<Value>{}));
  });
}

// Closes the named database, or every one.
Answer close(Call& call, std::optional<std::string> db) {
  SqlState& state = call.services.state<SqlState>();
  std::vector<std::shared_ptr<Database>> closed;  // released outside the lock
  auto databases = state.databases.lock();
  if (db) {
    auto it = databases->find(*db);
    if (it == databases->end()) return std::unexpected(not_loaded(*db));
    closed.push_back(std::move(it->second));
    databases->erase(it);
  } else {
    for (auto& [name, database] : *databases) closed.push_back(std::move(database));
    databases->clear();
  }
  return "true";
}

constexpr Command kCommands[] = {
    {"plugin:sql|close", Runs::blocking, &bind<close, Arg<"db", std::optional<std::string>>>},
    {"plugin:sql|execute", Runs::blocking, &bind<on_database<execute>, Db, QueryText, QueryValues>},
    {"plugin:sql|load", Runs::blocking, &bind<load, Db>},
    {"plugin:sql|select", Runs::blocking, &bind<on_database<select>, Db, QueryText, QueryValues>},
};

}  // namespace

std::span<const Command> sql_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
