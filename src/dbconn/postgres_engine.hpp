// PostgreSQL through libpq: one server connection per named connection, one statement at a time
// on it, and a watcher thread that notices when the server drops the connection and says so once
// on standard error.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "core/unique_fd.hpp"
#include "dbconn/config.hpp"
#include "dbconn/engine.hpp"

namespace velqo::dbconn {

class PgClient {
 public:
  // Connects (TLS required when `ssl` is true, else none) and starts the watcher.
  [[nodiscard]] static Result<std::shared_ptr<PgClient>> connect(const PostgreSqlConfig& config);

  PgClient(PGconn* conn, core::UniqueFd stop);
  ~PgClient();
  PgClient(const PgClient&) = delete;
  PgClient& operator=(const PgClient&) = delete;

  // Runs the statements in order; no other caller's statement comes in between.
  [[nodiscard]] Results run(std::span<const Statement> statements);

  // A round trip to the server.
  [[nodiscard]] Result<> ping();

 private:
  void watch();

  std::mutex m_mutex;  // all use of m_conn
  PGconn* m_conn;
  core::UniqueFd m_stop;  // an eventfd: written when the client goes
  std::thread m_watcher;
};

}  // namespace velqo::dbconn
