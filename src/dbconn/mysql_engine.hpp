// MySQL and MariaDB through MariaDB Connector/C, with a pool of our own: 10 connections opened
// when the pool is made, growing to at most 100. Every statement runs as a server-side prepared
// statement; connections always go over TCP.
#pragma once

#include <mysql.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "dbconn/config.hpp"
#include "dbconn/engine.hpp"

namespace velqo::dbconn {

struct CloseMysql {
  void operator()(MYSQL* m) const noexcept { mysql_close(m); }
};
using MysqlHandle = std::unique_ptr<MYSQL, CloseMysql>;

class MysqlPool : public std::enable_shared_from_this<MysqlPool> {
 public:
  static constexpr std::size_t kInitial = 10;
  static constexpr std::size_t kMax = 100;

  // Opens the initial connections one after the other; the first failure ends the pool.
  [[nodiscard]] static Result<std::shared_ptr<MysqlPool>> create(const MysqlConfig& config);

  // Runs the statements in order on one pooled connection.
  [[nodiscard]] Results run(std::span<const Statement> statements);

  // Asks the server whether a pooled connection is alive.
  [[nodiscard]] Result<> ping();

  explicit MysqlPool(const MysqlConfig& config);

 private:
  class Lease;
  [[nodiscard]] Result<MysqlHandle> connect() const;
  [[nodiscard]] Result<Lease> acquire();
  void give_back(MysqlHandle handle, bool healthy);

  const std::string m_host;
  const unsigned m_port;
  const std::string m_user;
  const std::string m_password;
  const std::string m_database;
  const bool m_ssl;

  std::mutex m_mutex;
  std::condition_variable m_freed;
  std::vector<MysqlHandle> m_idle;
  std::size_t m_open = 0;
};

}  // namespace velqo::dbconn
