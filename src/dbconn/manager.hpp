// The registry of named connections: the live connections, the settings each was made with and
// the default connection. Each of the three has its own lock; they are taken in the order
// default id, settings, connections, and only get_connection_info holds two at once (settings,
// then connections). No lock is held while an engine works: a caller takes its own share of
// the connection, which stays usable for it even when the name is closed meanwhile.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/guarded.hpp"
#include "core/json.hpp"
#include "dbconn/config.hpp"
#include "dbconn/engine.hpp"
#include "dbconn/mysql_engine.hpp"
#include "dbconn/postgres_engine.hpp"
#include "dbconn/sqlite_engine.hpp"

namespace velqo::dbconn {

// One live connection, shared: it closes when the last share goes.
using DatabaseConnection = std::variant<std::shared_ptr<SqliteDatabase>, std::shared_ptr<MysqlPool>,
                                        std::shared_ptr<PgClient>>;

struct ConnectionInfo {
  DatabaseType db_type = DatabaseType::Sqlite;
  bool connected = false;
  DatabaseConfig config;
};

// {"type":..,"connected":..,"config":{..}} without the password.
void write_info(core::json::Writer& w, const ConnectionInfo& info);
// ConnectionInfo { db_type: Sqlite, connected: true, config: DatabaseConfig { .. } }
[[nodiscard]] std::string debug_text(const ConnectionInfo& info);

inline constexpr std::string_view kNoDefault =
    "No connection ID provided and no default connection set";

class UniversalDatabaseManager {
 public:
  UniversalDatabaseManager() = default;
  UniversalDatabaseManager(const UniversalDatabaseManager&) = delete;
  UniversalDatabaseManager& operator=(const UniversalDatabaseManager&) = delete;

  // The settings and whether the name is live; without a name, the default connection's.
  [[nodiscard]] Result<ConnectionInfo> get_connection_info(const std::optional<std::string>& id);

  // Opens the connection and enters it and its settings under the name, replacing what was
  // there; on failure nothing changes.
  [[nodiscard]] Result<> create_connection(std::string id, DatabaseConfig config);

  // Runs the statements on the connection (the default one without a name), all on one
  // server connection and with no other caller's statement in between.
  [[nodiscard]] Results run(const std::optional<std::string>& id,
                            std::span<const Statement> statements);
  [[nodiscard]] Result<QueryResult> execute_sql(const std::optional<std::string>& id,
                                                std::string_view sql,
                                                std::span<const core::json::Value> params);

  // Contacts the server of a live connection; true when the name has one.
  [[nodiscard]] Result<bool> ping(const std::string& id);

  void close_connection(const std::string& id);
  void close_all();

  [[nodiscard]] std::vector<std::string> connection_ids() const;
  [[nodiscard]] std::optional<std::string> default_connection_id() const;
  void set_default_connection(std::string id);

 private:
  // The name given, else the default's.
  [[nodiscard]] Result<std::string> name_or_default(const std::optional<std::string>& id) const;
  [[nodiscard]] Result<DatabaseConnection> resolve(const std::optional<std::string>& id);

  core::Guarded<std::unordered_map<std::string, DatabaseConnection>> m_connections;
  core::Guarded<std::unordered_map<std::string, DatabaseConfig>> m_configs;
  core::Guarded<std::optional<std::string>> m_default_connection_id;
};

}  // namespace velqo::dbconn
