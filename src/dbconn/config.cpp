#include "dbconn/config.hpp"

#include "core/debug_text.hpp"

namespace velqo::dbconn {
namespace {

using core::json::Writer;

void write_sqlite(Writer& w, const SqliteConfig& c) {
  w.begin_object()
      .member("path", c.path)
      .member("readonly", c.readonly)
      .member("verbose", c.verbose)
      .member("fileMustExist", c.file_must_exist)
      .member("timeout", c.timeout)
      .end_object();
}

// The members the two server records share, in their common order; the password is left out.
template <class C>
Writer& write_server(Writer& w, const C& c) {
  return w.begin_object()
      .member("host", c.host)
      .member("port", c.port)
      .member("user", c.user)
      .member("database", c.database)
      .member("ssl", c.ssl);
}

void write_mysql(Writer& w, const MysqlConfig& c) {
  write_server(w, c)
      .member("connectionLimit", c.connection_limit)
      .member("acquireTimeout", c.acquire_timeout)
      .member("timeout", c.timeout)
      .end_object();
}

void write_postgresql(Writer& w, const PostgreSqlConfig& c) {
  write_server(w, c)
      .member("max", c.max)
      .member("idleTimeoutMillis", c.idle_timeout_millis)
      .member("connectionTimeoutMillis", c.connection_timeout_millis)
      .end_object();
}

template <class T, class Fn>
void write_optional(Writer& w, std::string_view key, const std::optional<T>& value, Fn write) {
  w.key(key);
  if (value)
    write(w, *value);
  else
    w.null();
}

// The debug form of one record: "Name { a: 1, b: None }".
class Fields {
 public:
  explicit Fields(std::string_view name) : m_out(std::string(name) + " {") {}
  Fields& add(std::string_view name, const std::string& value) {
    return raw(name, core::debug_quoted(value));
  }
  Fields& add(std::string_view name, const std::optional<std::string>& value) {
    return raw(name, core::debug_optional(value));
  }
  template <class T>
  Fields& add(std::string_view name, const std::optional<T>& value) {
    if (!value) return raw(name, "None");
    if constexpr (std::is_same_v<T, bool>)
      return raw(name, std::string("Some(") + (*value ? "true" : "false") + ")");
    else
      return raw(name, "Some(" + std::to_string(*value) + ")");
  }
  Fields& raw(std::string_view name, std::string_view value) {
    m_out.append(m_first ? " " : ", ").append(name).append(": ").append(value);
    m_first = false;
    return *this;
  }
  [[nodiscard]] std::string done() { return std::move(m_out) + (m_first ? "}" : " }"); }

 private:
  std::string m_out;
  bool m_first = true;
};

std::string debug_sqlite(const SqliteConfig& c) {
  return Fields("SqliteConfig")
      .add("path", c.path)
      .add("readonly", c.readonly)
      .add("verbose", c.verbose)
      .add("file_must_exist", c.file_must_exist)
      .add("timeout", c.timeout)
      .done();
}

template <class C>
Fields server_fields(std::string_view name, const C& c) {
  Fields f(name);
  f.add("host", c.host)
      .add("port", c.port)
      .add("user", c.user)
      .add("database", c.database)
      .add("ssl", c.ssl);
  return f;
}

std::string debug_mysql(const MysqlConfig& c) {
  return server_fields("MysqlConfig", c)
      .add("connection_limit", c.connection_limit)
      .add("acquire_timeout", c.acquire_timeout)
      .add("timeout", c.timeout)
      .done();
}

std::string debug_postgresql(const PostgreSqlConfig& c) {
  return server_fields("PostgreSqlConfig", c)
      .add("max", c.max)
      .add("idle_timeout_millis", c.idle_timeout_millis)
      .add("connection_timeout_millis", c.connection_timeout_millis)
      .done();
}

template <class T, class Fn>
std::string debug_some(const std::optional<T>& value, Fn show) {
  return value ? "Some(" + show(*value) + ")" : std::string("None");
}

}  // namespace

void write_config(Writer& w, const DatabaseConfig& config) {
  w.begin_object().member("type", core::json::enum_name(config.db_type));
  write_optional(w, "sqlite", config.sqlite, write_sqlite);
  write_optional(w, "mysql", config.mysql, write_mysql);
  write_optional(w, "postgresql", config.postgresql, write_postgresql);
  w.end_object();
}

std::string_view debug_name(DatabaseType type) {
  switch (type) {
    case DatabaseType::Sqlite:
      return "Sqlite";
    case DatabaseType::Mysql:
      return "Mysql";
    case DatabaseType::PostgreSql:
      return "PostgreSql";
  }
  return {};
}

std::string debug_text(const DatabaseConfig& config) {
  return Fields("DatabaseConfig")
      .raw("db_type", debug_name(config.db_type))
      .raw("sqlite", debug_some(config.sqlite, debug_sqlite))
      .raw("mysql", debug_some(config.mysql, debug_mysql))
      .raw("postgresql", debug_some(config.postgresql, debug_postgresql))
      .done();
}

}  // namespace velqo::dbconn
