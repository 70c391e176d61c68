// SQLite connections: one connection per named connection, used by one caller at a time.
#pragma once

#include <memory>
#include <span>

#include "core/guarded.hpp"
#include "core/sqlite.hpp"
#include "dbconn/config.hpp"
#include "dbconn/engine.hpp"

namespace velqo::dbconn {

class SqliteDatabase {
 public:
  explicit SqliteDatabase(core::sqlite::Connection connection)
      : m_connection(std::move(connection)) {}

  // Opens the file (":memory:" without a path) for reading and writing, created when missing;
  // `readonly` opens it for reading only and `fileMustExist` refuses a missing file.
  [[nodiscard]] static Result<std::shared_ptr<SqliteDatabase>> open(const SqliteConfig& config);

  // Runs the statements in order under the connection's lock.
  [[nodiscard]] Results run(std::span<const Statement> statements);

  // Reads the schema, which proves the file is a database.
  [[nodiscard]] Result<> ping();

 private:
  core::Guarded<core::sqlite::Connection> m_connection;
};

}  // namespace velqo::dbconn
