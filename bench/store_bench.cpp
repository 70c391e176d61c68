// The store bridge against raw SQLite: 100,000 single-row inserts in one transaction and one
// query of 100,000 rows, each through the real dispatcher with JSON in and out, and the same
// work done directly with the SQLite C API. Prints rows per second and the ratios.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "core/json_write.hpp"
#include "core/runtime.hpp"
#include "platform/headless/headless_shell.hpp"
#include "store/app_database.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace velqo;

constexpr int kRows = 100'000;
constexpr int kRounds = 7;
constexpr const char* kCreate =
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, value REAL NOT NULL)";
constexpr const char* kInsert = "INSERT INTO items (name, value) VALUES (?, ?)";
constexpr const char* kSelect = "SELECT id, name, value FROM items ORDER BY id";

std::string row_name(int i) {
  return "item " + std::to_string(i);
}
double row_value(int i) {
  return i * 0.25;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "store_bench: %s\n", what.c_str());
  std::exit(1);
}

// Seconds taken by one run of `work`.
double timed(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest of the rounds of each kind; rounds of the bridge and of raw SQLite alternate,
// so that both see the same load on the machine.
struct Best {
  double seconds = 1e300;
  void add(double s) { seconds = std::min(seconds, s); }
};

class Bridge {
 public:
  explicit Bridge(const fs::path& file) {
    m_shell.set_invoke_handler([this](platform::Invocation&& call) {
      return app::invoke_handler(m_app, std::move(call));
    });
    auto db = store::open_app_database(file.string());
    if (!db) fail(db.error());
    m_state.db().replace(std::move(*db));
  }

  std::string call(const std::string& command, std::string_view args) {
    platform::CallAnswer answer = m_shell.call(command, args, std::nullopt).get();
    if (answer.outcome != platform::Outcome::resolve) fail(command + ": " + answer.json);
    return std::move(answer.json);
  }

 private:
  platform::HeadlessShell m_shell;
  app::AppState m_state{"bench"};
  core::Runtime m_runtime;
  app::App m_app{m_shell, m_runtime, m_state};
};

struct RawDb {
  explicit RawDb(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      fail("open");
  }
  ~RawDb() { sqlite3_close_v2(db); }
  void exec(const char* sql) const {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
  }
  void insert_rows(bool compile_each) const {
    exec("BEGIN DEFERRED");
    sqlite3_stmt* statement = nullptr;
    for (int i = 0; i < kRows; ++i) {
      if (compile_each || statement == nullptr) {
        sqlite3_finalize(statement);
        if (sqlite3_prepare_v2(db, kInsert, -1, &statement, nullptr) != SQLITE_OK)
          fail(sqlite3_errmsg(db));
      } else {
        sqlite3_reset(statement);
      }
      const std::string name = row_name(i);
      sqlite3_bind_text(statement, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(statement, 2, row_value(i));
      if (sqlite3_step(statement) != SQLITE_DONE) fail(sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    exec("COMMIT");
  }
  // Reads every row into memory, as the bridge gathers its answer.
  std::size_t read_rows() const {
    struct Row {
      sqlite3_int64 id;
      std::string name;
      double value;
    };
    std::vector<Row> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, kSelect, -1, &statement, nullptr) != SQLITE_OK)
      fail(sqlite3_errmsg(db));
    while (sqlite3_step(statement) == SQLITE_ROW) {
      rows.push_back({sqlite3_column_int64(statement, 0),
                      std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(statement, 1))),
                      sqlite3_column_double(statement, 2)});
    }
    sqlite3_finalize(statement);
    return rows.size();
  }
  sqlite3* db = nullptr;
};

std::string insert_payload() {
  core::json::Writer w;
  w.begin_object().key("params").begin_object().key("statements").begin_array();
  for (int i = 0; i < kRows; ++i) {
    w.begin_object().member("sql", kInsert).key("params").begin_array();
    w.value(row_name(i)).value(row_value(i));
    w.end_array().end_object();
  }
  w.end_array().end_object().end_object();
  return std::move(w).take();
}

void report(const char* what, double bridge, double raw, const char* raw_label) {
  std::printf("%-34s bridge %10.0f rows/s   raw (%s) %10.0f rows/s   ratio %.2fx\n", what,
              kRows / bridge, raw_label, kRows / raw, bridge / raw);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "velqo-store-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  const fs::path dir = pattern;

  const std::string payload = insert_payload();
  const std::string create = R"({"sql":")" + std::string(kCreate) + R"(","params":[]})";
  const std::string select = R"({"sql":")" + std::string(kSelect) + R"(","params":[]})";

  Bridge bridge(dir / "bridge.db");
  RawDb raw(dir / "raw.db");
  Best bridge_insert, raw_insert_each, raw_insert_once, bridge_query, raw_query;
  std::size_t answer_size = 0;
  for (int round = 0; round < kRounds; ++round) {
    bridge.call("db_execute", R"({"sql":"DROP TABLE IF EXISTS items","params":[]})");
    bridge.call("db_execute", create);
    bridge_insert.add(timed([&] { bridge.call("db_transaction", payload); }));
    for (const bool compile_each : {true, false}) {
      raw.exec("DROP TABLE IF EXISTS items");
      raw.exec(kCreate);
      (compile_each ? raw_insert_each : raw_insert_once).add(timed([&] {
        raw.insert_rows(compile_each);
      }));
    }
    bridge_query.add(timed([&] { answer_size = bridge.call("db_query", select).size(); }));
    std::size_t read = 0;
    raw_query.add(timed([&] { read = raw.read_rows(); }));
    if (read != kRows) fail("raw query read " + std::to_string(read) + " rows");
  }
  std::printf("transaction payload %zu bytes, query answer %zu bytes, best of %d rounds\n",
              payload.size(), answer_size, kRounds);
  report("100000 inserts in one transaction", bridge_insert.seconds, raw_insert_each.seconds,
         "compiled per row");
  report("100000 inserts in one transaction", bridge_insert.seconds, raw_insert_once.seconds,
         "one statement");
  report("one query of 100000 rows", bridge_query.seconds, raw_query.seconds, "read into memory");

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
