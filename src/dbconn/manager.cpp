#include "dbconn/manager.hpp"

#include <exception>
#include <utility>

namespace velqo::dbconn {
namespace {

Result<DatabaseConnection> open_connection(const DatabaseConfig& config) {
  switch (config.db_type) {
    case DatabaseType::Sqlite: {
      if (!config.sqlite) return std::unexpected(std::string("SQLite configuration is required"));
      auto db = SqliteDatabase::open(*config.sqlite);
      if (!db) return std::unexpected(std::move(db.error()));
      return DatabaseConnection(std::move(*db));
    }
    case DatabaseType::Mysql: {
      if (!config.mysql) return std::unexpected(std::string("MySQL configuration is required"));
      auto pool = MysqlPool::create(*config.mysql);
      if (!pool) return std::unexpected("Failed to create MySQL pool: " + pool.error());
      return DatabaseConnection(std::move(*pool));
    }
    case DatabaseType::PostgreSql: {
      if (!config.postgresql)
        return std::unexpected(std::string("PostgreSQL configuration is required"));
      auto client = PgClient::connect(*config.postgresql);
      if (!client) return std::unexpected("Failed to connect to PostgreSQL: " + client.error());
      return DatabaseConnection(std::move(*client));
    }
  }
  return std::unexpected(std::string("unknown database type"));
}

}  // namespace

void write_info(core::json::Writer& w, const ConnectionInfo& info) {
  w.begin_object()
      .member("type", core::json::enum_name(info.db_type))
      .member("connected", info.connected)
      .key("config");
  write_config(w, info.config);
  w.end_object();
}

std::string debug_text(const ConnectionInfo& info) {
  return "ConnectionInfo { db_type: " + std::string(debug_name(info.db_type)) +
         ", connected: " + (info.connected ? "true" : "false") +
         ", config: " + debug_text(info.config) + " }";
}

Result<std::string> UniversalDatabaseManager::name_or_default(
    const std::optional<std::string>& id) const {
  if (id) return *id;
  auto fallback = m_default_connection_id.get();
  if (!fallback) return std::unexpected(std::string(kNoDefault));
  return std::move(*fallback);
}

Result<ConnectionInfo> UniversalDatabaseManager::get_connection_info(
    const std::optional<std::string>& id) {
  std::string name = VELQO_TRY(name_or_default(id));
  auto configs = m_configs.lock();
  const auto found = configs->find(name);
  if (found == configs->end()) return std::unexpected("Connection not found: " + name);
  const bool connected = m_connections.with([&](const auto& map) { return map.contains(name); });
  return ConnectionInfo{found->second.db_type, connected, found->second};
}

Result<> UniversalDatabaseManager::create_connection(std::string id, DatabaseConfig config) {
  auto connection = VELQO_TRY(open_connection(config));
  {
    auto connections = m_connections.lock();
    // The replaced connection closes here, under the lock, unless a running call holds it.
    (*connections)[id] = std::move(connection);
  }
  m_configs.with([&](auto& map) { map.insert_or_assign(std::move(id), std::move(config)); });
  return {};
}

Result<DatabaseConnection> UniversalDatabaseManager::resolve(const std::optional<std::string>& id) {
  std::string name = VELQO_TRY(name_or_default(id));
  auto connections = m_connections.lock();
  const auto found = connections->find(name);
  if (found == connections->end()) return std::unexpected("Connection '" + name + "' not found");
  return found->second;
}

Results UniversalDatabaseManager::run(const std::optional<std::string>& id,
                                      std::span<const Statement> statements) {
  auto connection = VELQO_TRY(resolve(id));
  struct Runner {
    std::span<const Statement> statements;
    Results operator()(const std::shared_ptr<SqliteDatabase>& db) const {
      // SQLite runs inside this process: a failure there must not take the call with it.
      try {
        return db->run(statements);
      } catch (const std::exception& e) {
        return std::unexpected(std::string("Task error: ") + e.what());
      }
    }
    Results operator()(const std::shared_ptr<MysqlPool>& pool) const {
      return pool->run(statements);
    }
    Results operator()(const std::shared_ptr<PgClient>& client) const {
      return client->run(statements);
    }
  };
  return std::visit(Runner{statements}, connection);
}

Result<QueryResult> UniversalDatabaseManager::execute_sql(
    const std::optional<std::string>& id, std::string_view sql,
    std::span<const core::json::Value> params) {
  const Statement one{sql, params};
  auto results = VELQO_TRY(run(id, std::span(&one, 1)));
  return std::move(results.front());
}

Result<bool> UniversalDatabaseManager::ping(const std::string& id) {
  auto connection = m_connections.with([&](const auto& map) -> std::optional<DatabaseConnection> {
    const auto found = map.find(id);
    if (found == map.end()) return std::nullopt;
    return found->second;
  });
  if (!connection) return false;
  VELQO_TRY(std::visit([](const auto& handle) { return handle->ping(); }, *connection));
  return true;
}

void UniversalDatabaseManager::close_connection(const std::string& id) {
  // Taken out under the lock, closed after it: closing may wait on the server.
  std::optional<DatabaseConnection> closing;
  m_connections.with([&](auto& map) {
    if (auto node = map.extract(id)) closing = std::move(node.mapped());
  });
  m_configs.with([&](auto& map) { map.erase(id); });
}

void UniversalDatabaseManager::close_all() {
  std::unordered_map<std::string, DatabaseConnection> closing;
  m_connections.with([&](auto& map) { closing.swap(map); });
  m_configs.with([](auto& map) { map.clear(); });
  m_default_connection_id.set(std::nullopt);
}

std::vector<std::string> UniversalDatabaseManager::connection_ids() const {
  return m_connections.with([](const auto& map) {
    std::vector<std::string> ids;
    ids.reserve(map.size());
    for (const auto& [id, connection] : map) ids.push_back(id);
    return ids;
  });
}

std::optional<std::string> UniversalDatabaseManager::default_connection_id() const {
  return m_default_connection_id.get();
}

void UniversalDatabaseManager::set_default_connection(std::string id) {
  m_default_connection_id.set(std::move(id));
}

}  // namespace velqo::dbconn
