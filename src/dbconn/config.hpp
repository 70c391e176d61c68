// The connection settings the page sends: the engine and one settings record per engine. They
// are read with the shared JSON reader (members in ascending key order, a key given twice keeps
// its last value, unknown keys skipped), written back without the password, and shown in the
// debug form of the console trace, again without the password.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json_read.hpp"
#include "core/json_write.hpp"

namespace velqo::dbconn {

enum class DatabaseType : std::uint8_t { Sqlite, Mysql, PostgreSql };

struct SqliteConfig {
  std::optional<std::string> path;
  std::optional<bool> readonly;
  std::optional<bool> verbose;
  std::optional<bool> file_must_exist;
  std::optional<std::uint64_t> timeout;
};

struct MysqlConfig {
  std::string host;
  std::optional<std::uint16_t> port;
  std::string user;
  std::string password;
  std::string database;
  std::optional<bool> ssl;
  std::optional<std::uint32_t> connection_limit;
  std::optional<std::uint64_t> acquire_timeout;
  std::optional<std::uint64_t> timeout;
};

struct PostgreSqlConfig {
  std::string host;
  std::optional<std::uint16_t> port;
  std::string user;
  std::string password;
  std::string database;
  std::optional<bool> ssl;
  std::optional<std::uint32_t> max;
  std::optional<std::uint64_t> idle_timeout_millis;
  std::optional<std::uint64_t> connection_timeout_millis;
};

struct DatabaseConfig {
  DatabaseType db_type = DatabaseType::Sqlite;
  std::optional<SqliteConfig> sqlite;
  std::optional<MysqlConfig> mysql;
  std::optional<PostgreSqlConfig> postgresql;
};

// The record as the page reads it back: every member present, absent ones null, no password.
void write_config(core::json::Writer& w, const DatabaseConfig& config);

// The debug form: DatabaseConfig { db_type: Mysql, sqlite: None, mysql: Some(MysqlConfig { host:
// "h", port: None, user: "u", database: "d", ... }), postgresql: None }.
[[nodiscard]] std::string debug_text(const DatabaseConfig& config);
[[nodiscard]] std::string_view debug_name(DatabaseType type);

}  // namespace velqo::dbconn

namespace velqo::core::json {

template <>
struct EnumNames<dbconn::DatabaseType> {
  static constexpr std::array<std::pair<std::string_view, dbconn::DatabaseType>, 3> variants{{
      {"sqlite", dbconn::DatabaseType::Sqlite},
      {"mysql", dbconn::DatabaseType::Mysql},
      {"postgresql", dbconn::DatabaseType::PostgreSql},
  }};
};

template <>
struct Record<dbconn::SqliteConfig> {
  using T = dbconn::SqliteConfig;
  static constexpr std::string_view name = "SqliteConfig";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields = std::make_tuple(
      field("path", &T::path), field("readonly", &T::readonly), field("verbose", &T::verbose),
      field("fileMustExist", &T::file_must_exist), field("timeout", &T::timeout));
};

template <>
struct Record<dbconn::MysqlConfig> {
  using T = dbconn::MysqlConfig;
  static constexpr std::string_view name = "MysqlConfig";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields =
      std::make_tuple(field("host", &T::host), field("port", &T::port), field("user", &T::user),
                      field("password", &T::password), field("database", &T::database),
                      field("ssl", &T::ssl), field("connectionLimit", &T::connection_limit),
                      field("acquireTimeout", &T::acquire_timeout), field("timeout", &T::timeout));
};

template <>
struct Record<dbconn::PostgreSqlConfig> {
  using T = dbconn::PostgreSqlConfig;
  static constexpr std::string_view name = "PostgreSqlConfig";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields = std::make_tuple(
      field("host", &T::host), field("port", &T::port), field("user", &T::user),
      field("password", &T::password), field("database", &T::database), field("ssl", &T::ssl),
      field("max", &T::max), field("idleTimeoutMillis", &T::idle_timeout_millis),
      field("connectionTimeoutMillis", &T::connection_timeout_millis));
};

template <>
struct Record<dbconn::DatabaseConfig> {
  using T = dbconn::DatabaseConfig;
  static constexpr std::string_view name = "DatabaseConfig";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields =
      std::make_tuple(field("type", &T::db_type), field("sqlite", &T::sqlite),
                      field("mysql", &T::mysql), field("postgresql", &T::postgresql));
};

}  // namespace velqo::core::json
