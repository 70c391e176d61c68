// The throwaway MariaDB and PostgreSQL servers of this test program, started once for all its
// tests (scripts/services/) and stopped when it ends, and their own command-line clients.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbconn/dbconn_fixture.hpp"

namespace velqo::dbconn::test {

// Login names and passwords the servers are set up with; the passwords hold the characters
// that connection strings and URLs treat specially.
inline constexpr std::string_view kMysqlUser = "velqo";
inline constexpr std::string_view kMysqlPassword = "p@ss:w/rd?#x y'z\"\\%20";
inline constexpr std::string_view kPgUser = "velqo";
inline constexpr std::string_view kPgPassword = "sp ace'quote\\back=x@:/?#";
inline constexpr std::string_view kDatabase = "velqo";

struct Servers {
  unsigned mysql_port = 0;
  unsigned pg_port = 0;
  std::filesystem::path mysql_dir;  // holds the server's socket
  std::filesystem::path pg_dir;     // holds the cluster's socket

  [[nodiscard]] static const Servers& get();

  // The mariadb client as root over the socket: --batch output without column names.
  [[nodiscard]] std::string mariadb(const std::string& sql,
                                    std::string_view database = kDatabase) const;
  // psql as the superuser over the socket: -At output, fields split by `separator`.
  [[nodiscard]] std::string psql(const std::string& sql, std::string_view database = kDatabase,
                                 std::string_view separator = "|") const;
};

// A client program's output, failing the test when it does not succeed.
std::string run_client(const std::vector<std::string>& argv);

// The fields of a client's one line of output, split at `separator`, without the line end.
std::vector<std::string> split_fields(std::string_view line, char separator);

// MySQL and PostgreSQL settings for the servers; `extra` members are merged in.
Json mysql_config(Json extra = Json::object());
Json pg_config(Json extra = Json::object());

}  // namespace velqo::dbconn::test
