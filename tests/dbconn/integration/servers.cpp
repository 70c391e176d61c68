#include "servers.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <stdexcept>

#include "core/process.hpp"
#include "core/random.hpp"
#include "support/peer.hpp"

namespace velqo::dbconn::test {
namespace {

namespace fs = std::filesystem;

Servers g_servers;

// A literal of MariaDB's SQL (backslashes escape there).
std::string mariadb_literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

// A literal of PostgreSQL's SQL (standard strings: only quotes are doubled).
std::string pg_literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

fs::path make_folder(const fs::path& parent, const char* stem) {
  std::string pattern = (parent / (std::string(stem) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

class ServersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const fs::path scripts = fs::path(VELQO_SOURCE_DIR) / "scripts" / "services";
    // PostgreSQL's folder must be reachable by the unprivileged user the cluster runs as, so it
    // is made under /tmp rather than under this test's private temporary folder.
    m_mysql_dir = make_folder(fs::temp_directory_path(), "velqo-mariadb");
    m_pg_dir = make_folder("/tmp", "velqo-postgresql");
    const fs::path pwfile = m_mysql_dir / "pg-superuser";
    std::ofstream(pwfile) << core::random::hex_token(16) << '\n';

    velqo::test::PeerOptions options;
    options.within = std::chrono::seconds(120);
    m_mysql = std::make_unique<velqo::test::Peer>(
        std::vector<std::string>{(scripts / "mariadb.sh").string(), m_mysql_dir.string()}, options);
    m_pg = std::make_unique<velqo::test::Peer>(
        std::vector<std::string>{(scripts / "postgresql.sh").string(), m_pg_dir.string(),
                                 pwfile.string()},
        options);
    g_servers.mysql_port = m_mysql->number("port ");
    g_servers.pg_port = m_pg->number("port ");
    g_servers.mysql_dir = m_mysql_dir;
    g_servers.pg_dir = m_pg_dir;

    const std::string user = mariadb_literal(kMysqlUser);
    (void)g_servers.mariadb(
        "CREATE DATABASE velqo; CREATE USER " + user + "@'%' IDENTIFIED BY " +
            mariadb_literal(kMysqlPassword) + "; GRANT ALL ON velqo.* TO " + user +
            "@'%'; CREATE USER 'pooled'@'%' IDENTIFIED BY 'pooled'; GRANT ALL ON velqo.* TO "
            "'pooled'@'%';",
        "mysql");
    (void)g_servers.psql("CREATE ROLE velqo LOGIN PASSWORD " + pg_literal(kPgPassword), "postgres");
    (void)g_servers.psql("CREATE DATABASE velqo OWNER velqo", "postgres");
  }

  void TearDown() override {
    m_mysql.reset();
    m_pg.reset();
    std::error_code ec;
    fs::remove_all(m_mysql_dir, ec);
    fs::remove_all(m_pg_dir, ec);
  }

 private:
  fs::path m_mysql_dir;
  fs::path m_pg_dir;
  std::unique_ptr<velqo::test::Peer> m_mysql;
  std::unique_ptr<velqo::test::Peer> m_pg;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ServersEnvironment);

}  // namespace

const Servers& Servers::get() {
  return g_servers;
}

std::string run_client(const std::vector<std::string>& argv) {
  core::process::Options options;
  options.stdin_mode = core::process::Stdio::null;
  options.stdout_mode = core::process::Stdio::pipe;
  options.stderr_mode = core::process::Stdio::pipe;
  auto child = core::process::spawn(argv, options);
  if (!child) {
    ADD_FAILURE() << argv[0] << " did not start: " << child.error().text();
    return {};
  }
  auto output = child->wait_with_output();
  if (!output) {
    ADD_FAILURE() << output.error().message;
    return {};
  }
  EXPECT_TRUE(output->status.success()) << argv.back() << ": " << output->err;
  return output->out;
}

std::string Servers::mariadb(const std::string& sql, std::string_view database) const {
  return run_client({"mariadb", "--no-defaults", "--socket=" + (mysql_dir / "mysqld.sock").string(),
                     "-uroot", "--batch", "--skip-column-names", std::string(database), "-e", sql});
}

std::string Servers::psql(const std::string& sql, std::string_view database,
                          std::string_view separator) const {
  return run_client({"psql", "-X", "-q", "-h", pg_dir.string(), "-p", std::to_string(pg_port), "-U",
                     "postgres", "-d", std::string(database), "-At", "-F", std::string(separator),
                     "-v", "ON_ERROR_STOP=1", "-c", sql});
}

std::vector<std::string> split_fields(std::string_view line, char separator) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::vector<std::string> out(1);
  for (const char c : line) {
    if (c == separator)
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}

Json mysql_config(Json extra) {
  Json mysql = {{"host", "127.0.0.1"},
                {"port", Servers::get().mysql_port},
                {"user", kMysqlUser},
                {"password", kMysqlPassword},
                {"database", kDatabase}};
  mysql.update(extra);
  return {{"type", "mysql"}, {"mysql", mysql}};
}

Json pg_config(Json extra) {
  Json pg = {{"host", "127.0.0.1"},
             {"port", Servers::get().pg_port},
             {"user", kPgUser},
             {"password", kPgPassword},
             {"database", kDatabase}};
  pg.update(extra);
  return {{"type", "postgresql"}, {"postgresql", pg}};
}

}  // namespace velqo::dbconn::test
