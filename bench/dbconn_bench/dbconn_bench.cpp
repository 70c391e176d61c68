// A 100,000-row query through the bridge (the real dispatcher, JSON in and out) and through each
// engine's own command-line client, in the same run against the same throwaway servers
// (scripts/services/) and an SQLite file. Prints the best time of each and the ratio.
//   dbconn_bench [ROUNDS]
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "core/process.hpp"
#include "core/random.hpp"
#include "core/runtime.hpp"
#include "platform/headless/headless_shell.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace velqo;

constexpr int kRows = 100'000;
constexpr const char* kSelect = "SELECT id, name, value FROM big ORDER BY id";

// Thrown, so that the servers are stopped on the way out.
[[noreturn]] void fail(const std::string& why) {
  throw std::runtime_error(why);
}

fs::path make_folder(const fs::path& parent, const char* stem) {
  std::string pattern = (parent / (std::string(stem) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
  return pattern;
}

// A folder removed when the bench ends, after the servers in it have stopped.
struct RemovedAtEnd {
  fs::path path;
  ~RemovedAtEnd() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A service script run until the bench ends; its first line says "port N".
class Service {
 public:
  explicit Service(std::vector<std::string> argv) {
    core::process::Options options;
    options.stdin_mode = core::process::Stdio::null;
    options.stdout_mode = core::process::Stdio::pipe;
    options.group = core::process::Group::own;
    auto child = core::process::spawn(argv, options);
    if (!child) fail("cannot start " + argv[0] + ": " + child.error().text());
    m_child = std::move(*child);
    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos) {
      if (::read(m_child.stdout_pipe().get(), &c, 1) != 1) fail(argv[0] + " did not start");
      line.push_back(c);
    }
    m_port = static_cast<unsigned>(std::stoul(line.substr(line.find(' ') + 1)));
  }
  ~Service() {
    (void)m_child.kill(SIGTERM);
    (void)m_child.wait();
  }
  [[nodiscard]] unsigned port() const { return m_port; }

 private:
  core::process::Child m_child;
  unsigned m_port = 0;
};

// Runs a client; its output is counted, not kept.
std::size_t run(const std::vector<std::string>& argv) {
  core::process::Options options;
  options.stdin_mode = core::process::Stdio::null;
  options.stdout_mode = core::process::Stdio::pipe;
  options.stderr_mode = core::process::Stdio::pipe;
  auto child = core::process::spawn(argv, options);
  if (!child) fail("cannot start " + argv[0]);
  auto output = child->wait_with_output();
  if (!output || !output->status.success())
    fail(argv[0] + " failed: " + (output ? output->err : std::string()));
  return output->out.size();
}

class Bridge {
 public:
  Bridge() {
    m_shell.add_window("main");
    m_shell.set_invoke_handler([this](platform::Invocation&& call) {
      return app::invoke_handler(m_app, std::move(call));
    });
  }
  std::string call(const std::string& command, const std::string& args) {
    platform::CallAnswer answer = m_shell.call(command, args, std::nullopt).get();
    if (answer.outcome != platform::Outcome::resolve ||
        answer.json.rfind("{\"success\":true", 0) != 0)
      fail(command + ": " + answer.json.substr(0, 400));
    return std::move(answer.json);
  }

 private:
  platform::HeadlessShell m_shell;
  app::AppState m_state{"bench"};
  core::Runtime m_runtime;
  app::App m_app{m_shell, m_runtime, m_state};
};

double best_ms(int rounds, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

void report(const char* engine, const char* client, double bridge, double direct,
            std::size_t answer_bytes) {
  std::printf("%-10s bridge %8.1f ms (%zu bytes of JSON)   %-7s %8.1f ms   ratio %.2f\n", engine,
              bridge, answer_bytes, client, direct, bridge / direct);
}

}  // namespace

int run_bench(int rounds) {
  const fs::path scripts = fs::path(VELQO_SOURCE_DIR) / "scripts" / "services";
  const fs::path mysql_dir = make_folder(fs::temp_directory_path(), "velqo-bench-mariadb");
  // Reachable by the unprivileged user that runs the cluster when this runs as root.
  const fs::path pg_dir = make_folder("/tmp", "velqo-bench-postgresql");
  const RemovedAtEnd removed[] = {{mysql_dir}, {pg_dir}};
  const std::string password = core::random::hex_token(12);
  const fs::path pwfile = mysql_dir / "pwfile";
  std::ofstream(pwfile) << password << '\n';
  {
    Service mysql({(scripts / "mariadb.sh").string(), mysql_dir.string()});
    Service pg({(scripts / "postgresql.sh").string(), pg_dir.string(), pwfile.string()});
    const std::string socket = "--socket=" + (mysql_dir / "mysqld.sock").string();
    run({"mariadb", "--no-defaults", socket, "-uroot", "-e",
         "CREATE DATABASE bench; CREATE USER 'bench'@'%' IDENTIFIED BY '" + password +
             "'; GRANT ALL ON bench.* TO 'bench'@'%'; CREATE TABLE bench.big (id INT PRIMARY "
             "KEY, name VARCHAR(40), value DOUBLE); INSERT INTO bench.big SELECT seq, "
             "CONCAT('item ', seq), seq * 0.25 FROM bench.seq_1_to_" +
             std::to_string(kRows)});
    const std::string pg_port = std::to_string(pg.port());
    const std::vector<std::string> psql = {"psql", "-X",    "-q", "-h",       pg_dir.string(),
                                           "-p",   pg_port, "-U", "postgres", "-At"};
    auto psql_c = [&](const std::string& db, const std::string& sql) {
      auto argv = psql;
      argv.insert(argv.end(), {"-d", db, "-c", sql});
      return run(argv);
    };
    psql_c("postgres", "CREATE DATABASE bench");
    psql_c("bench",
           "CREATE TABLE big (id int PRIMARY KEY, name text, value float8); INSERT INTO big "
           "SELECT i, 'item ' || i, i * 0.25 FROM generate_series(1, " +
               std::to_string(kRows) + ") AS i");
    const fs::path sqlite_file = mysql_dir / "bench.db";
    run({"sqlite3", sqlite_file.string(),
         "CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, value REAL); WITH RECURSIVE "
         "s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
             std::to_string(kRows) + ") INSERT INTO big SELECT i, 'item ' || i, i * 0.25 FROM s"});

    Bridge bridge;
    bridge.call("db_universal_create_connection",
                R"({"connectionId":"my","connectionConfig":{"type":"mysql","mysql":{)"
                R"("host":"127.0.0.1","port":)" +
                    std::to_string(mysql.port()) + R"(,"user":"bench","password":")" + password +
                    R"(","database":"bench"}}})");
    bridge.call("db_universal_create_connection",
                R"({"connectionId":"pg","connectionConfig":{"type":"postgresql","postgresql":{)"
                R"("host":"127.0.0.1","port":)" +
                    pg_port + R"(,"user":"postgres","password":")" + password +
                    R"(","database":"bench"}}})");
    bridge.call("db_universal_create_connection",
                R"({"connectionId":"lite","connectionConfig":{"type":"sqlite","sqlite":{"path":")" +
                    sqlite_file.string() + R"("}}})");

    std::printf("%d rows (id, name, value), best of %d rounds\n", kRows, rounds);
    std::size_t bytes = 0;
    auto query = [&](const char* id) {
      return [&bridge, &bytes, id] {
        bytes = bridge
                    .call("db_universal_query", std::string(R"({"connectionId":")") + id +
                                                    R"(","sql":")" + kSelect + R"("})")
                    .size();
      };
    };
    const double my_bridge = best_ms(rounds, query("my"));
    const double my_client = best_ms(rounds, [&] {
      run({"mariadb", "--no-defaults", "-h127.0.0.1", "-P" + std::to_string(mysql.port()),
           "-ubench", "-p" + password, "--batch", "bench", "-e", kSelect});
    });
    report("MariaDB", "mariadb", my_bridge, my_client, bytes);
    const double pg_bridge = best_ms(rounds, query("pg"));
    const double pg_client = best_ms(rounds, [&] { psql_c("bench", kSelect); });
    report("PostgreSQL", "psql", pg_bridge, pg_client, bytes);
    const double lite_bridge = best_ms(rounds, query("lite"));
    const double lite_client = best_ms(rounds, [&] {
      run({"sqlite3", "-batch", sqlite_file.string(), kSelect});
    });
    report("SQLite", "sqlite3", lite_bridge, lite_client, bytes);
  }
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run_bench(argc > 1 ? std::atoi(argv[1]) : 5);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbconn_bench: %s\n", e.what());
    return 1;
  }
}
