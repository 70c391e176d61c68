// The commands against a real PostgreSQL 15 cluster, read back with psql.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "servers.hpp"
#include "support/scoped_env.hpp"

namespace velqo::dbconn::test {
namespace {

// How psql -At prints a value the bridge answered.
std::string client_text(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "t" : "f";
  return v.dump();
}

// Standard error goes to a file for as long as this lives, and can be read meanwhile.
class StderrFile {
 public:
  StderrFile() : m_path(m_temp.path() / "stderr") {
    std::fflush(stderr);
    m_saved = ::dup(2);
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrFile() {
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
  }
  [[nodiscard]] std::string text() const {
    std::ifstream in(m_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  velqo::test::TempDir m_temp;
  std::filesystem::path m_path;
  int m_saved = -1;
};

std::size_t count_lines_starting(const std::string& text, std::string_view prefix) {
  std::size_t n = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, prefix.size(), prefix) == 0) ++n;
    const auto end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

class DbconnPostgres : public DbconnFixture {
 protected:
  void SetUp() override { create("pg", pg_config()); }
  Json run(const std::string& command, const std::string& sql, const Json& params = Json()) {
    Json args = {{"connectionId", "pg"}, {"sql", sql}};
    if (!params.is_null()) args["params"] = params;
    return data(command, args);
  }
};

TEST_F(DbconnPostgres, ValuesMatchWhatPsqlPrints) {
  struct Case {
    const char* expression;
    Json bridge;
    const char* client;  // nullptr: psql prints the bridge's value
  };
  const Case cases[] = {
      {"'héllo'::text", "héllo", nullptr},
      {"'ab'::char(4)", "ab  ", nullptr},
      {"'x'::varchar", "x", nullptr},
      {"'n'::name", "n", nullptr},
      {"(-32768)::int2", -32768, nullptr},
      {"2147483647::int4", 2147483647, nullptr},
      {"(-9223372036854775808)::int8", Json::parse("-9223372036854775808"), nullptr},
      {"26::oid", 26, nullptr},
      {"0.1::float4", 0.1, nullptr},
      {"0.1::float8", 0.1, nullptr},
      {"'NaN'::float8", nullptr, "NaN"},
      {"'-Infinity'::float4", nullptr, "-Infinity"},
      {"12.50::numeric", "12.50", nullptr},
      {"true", true, nullptr},
      {"false", false, nullptr},
      {R"('{"a": [1, 2]}'::json)", Json::parse(R"({"a":[1,2]})"), R"({"a": [1, 2]})"},
      {R"('{"b": null, "a": 1}'::jsonb)", Json::parse(R"({"a":1,"b":null})"),
       R"({"a": 1, "b": null})"},
      {R"('\x00ff'::bytea)", "AP8=", R"(\x00ff)"},
      {"'2024-03-05'::date", "2024-03-05", nullptr},
      {"'2024-03-05 07:08:09.5'::timestamp", "2024-03-05 07:08:09.5", nullptr},
      {"'26:30:00'::interval", "26:30:00", nullptr},
      {"'{1,2}'::int[]", "{1,2}", nullptr},
      {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
       nullptr},
      {"NULL::int", nullptr, nullptr},
  };
  std::string select = "SELECT ";
  for (std::size_t i = 0; i < std::size(cases); ++i)
    select += (i ? ", " : "") + std::string(cases[i].expression) + " AS c" + std::to_string(i);
  const Json row = run("db_universal_query", select)["rows"].at(0);
  const std::string printed = Servers::get().psql(select, kDatabase, "\x1f");
  const auto fields = split_fields(printed, '\x1f');
  ASSERT_EQ(fields.size(), std::size(cases)) << printed;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Json& value = row["c" + std::to_string(i)];
    EXPECT_EQ(value, cases[i].bridge) << cases[i].expression;
    EXPECT_EQ(fields[i], cases[i].client ? cases[i].client : client_text(value))
        << cases[i].expression;
  }
}

TEST_F(DbconnPostgres, ParametersGoAsTextAndNullAsNull) {
  const Json params = Json::parse(R"([41, 2.5, true, null, "it's", {"k":[1]}, -3])");
  EXPECT_EQ(
      run("db_universal_query",
          "SELECT $1::int + 1 AS n, $2::float8 * 2 AS d, NOT $3::bool AS b, $4::text IS "
          "NULL AS isnull, $5 AS s, ($6::jsonb)->'k' AS j, $7::int8 AS neg",
          params)["rows"],
      Json::parse(R"([{"n":42,"d":5.0,"b":false,"isnull":true,"s":"it's","j":[1],"neg":-3}])"));
  EXPECT_EQ(run("db_universal_query",
                "SELECT tablename FROM pg_tables WHERE schemaname = $1 AND tablename = $2",
                {"pg_catalog", "pg_class"})["rows"],
            Json::parse(R"([{"tablename":"pg_class"}])"));
}

TEST_F(DbconnPostgres, StatementsAnswerTheServersCount) {
  run("db_universal_execute", "DROP TABLE IF EXISTS counted");
  EXPECT_EQ(run("db_universal_execute", "CREATE TABLE counted (id serial PRIMARY KEY, v text)"),
            Json::parse(R"({"rows":[],"affectedRows":0,"insertId":null})"));
  EXPECT_EQ(run("db_universal_execute", "INSERT INTO counted (v) VALUES ('a'), ('b'), ('c')"),
            Json::parse(R"({"rows":[],"affectedRows":3,"insertId":null})"));
  EXPECT_EQ(run("db_universal_query", "UPDATE counted SET v = 'z' WHERE id > 1"),
            Json::parse(R"({"rows":[],"affectedRows":2,"insertId":null})"));
  // Whatever gives rows answers rows, whatever its first word.
  EXPECT_EQ(run("db_universal_execute", "INSERT INTO counted (v) VALUES ('d') RETURNING id"),
            Json::parse(R"({"rows":[{"id":4}],"affectedRows":null,"insertId":null})"));
  EXPECT_EQ(run("db_universal_execute", "WITH w AS (SELECT 1 AS one) SELECT one FROM w")["rows"],
            Json::parse(R"([{"one":1}])"));
  EXPECT_EQ(run("db_universal_execute", "-- a comment first\nSELECT 2 AS two")["rows"],
            Json::parse(R"([{"two":2}])"));
  EXPECT_EQ(Servers::get().psql("SELECT string_agg(v, ',' ORDER BY id) FROM counted"), "a,z,z,d\n");

  EXPECT_EQ(error("db_universal_query", {{"connectionId", "pg"}, {"sql", "SELECT * FROM nope"}}),
            "Failed to execute PostgreSQL query: ERROR: relation \"nope\" does not exist");
  EXPECT_EQ(error("db_universal_execute", {{"connectionId", "pg"}, {"sql", "DELETE FROM nope"}}),
            "Failed to execute PostgreSQL statement: ERROR: relation \"nope\" does not exist");
}

TEST_F(DbconnPostgres, APagesTransactionStaysTogether) {
  run("db_universal_execute", "DROP TABLE IF EXISTS tx");
  run("db_universal_execute", "CREATE TABLE tx (id int PRIMARY KEY)");
  const Json rolled = Json::array({Json::array({"BEGIN", nullptr}),
                                   Json::array({"INSERT INTO tx VALUES ($1)", {1}}),
                                   Json::array({"SELECT count(*)::int AS n FROM tx", nullptr}),
                                   Json::array({"ROLLBACK", nullptr})});
  const Json ran =
      data("db_universal_transaction", {{"connectionId", "pg"}, {"shellOperations", rolled}});
  EXPECT_EQ(ran.at(2)["rows"], Json::parse(R"([{"n":1}])"));
  EXPECT_EQ(Servers::get().psql("SELECT count(*) FROM tx"), "0\n");
  const Json failing = Json::array({Json::array({"INSERT INTO tx VALUES (2)", nullptr}),
                                    Json::array({"INSERT INTO tx VALUES (2)", nullptr}),
                                    Json::array({"INSERT INTO tx VALUES (3)", nullptr})});
  EXPECT_EQ(
      error("db_universal_transaction", {{"connectionId", "pg"}, {"shellOperations", failing}}),
      "Failed to execute PostgreSQL statement: ERROR: duplicate key value violates unique "
      "constraint \"tx_pkey\"");
  EXPECT_EQ(Servers::get().psql("SELECT string_agg(id::text, ',') FROM tx"), "2\n");
}

TEST_F(DbconnPostgres, TablesAndSchemasOfThePublicSchema) {
  run("db_universal_execute", "DROP TABLE IF EXISTS listed");
  run("db_universal_execute", "CREATE TABLE listed (id int PRIMARY KEY, note text DEFAULT 'n')");
  testing::internal::CaptureStdout();
  const Json tables = data("db_universal_get_tables", {{"connectionId", "pg"}})["tables"];
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::find(tables.begin(), tables.end(), "listed"), tables.end()) << tables;
  EXPECT_EQ(std::find(tables.begin(), tables.end(), "pg_class"), tables.end()) << tables;
  EXPECT_NE(trace.find("Executing SQL: SELECT tablename AS name FROM pg_tables WHERE schemaname "
                       "= 'public'\n"),
            std::string::npos);
  EXPECT_EQ(trace.find(kPgPassword), std::string::npos);
  EXPECT_EQ(
      data("db_universal_get_table_schema", {{"connectionId", "pg"}, {"tableName", "listed"}}),
      Json::parse(R"({"schema":[
              {"column_name":"id","data_type":"integer","is_nullable":"NO","column_default":null},
              {"column_name":"note","data_type":"text","is_nullable":"YES",
               "column_default":"'n'::text"}]})"));
}

TEST_F(DbconnPostgres, RefusedConnectionsSayWhyWithoutThePassword) {
  const std::string wrong =
      error("db_universal_create_connection",
            {{"connectionId", "bad"}, {"connectionConfig", pg_config({{"password", "wrong'pw"}})}});
  EXPECT_EQ(wrong.rfind("Failed to connect to PostgreSQL: ", 0), 0u) << wrong;
  EXPECT_NE(wrong.find("password authentication failed for user \"velqo\""), std::string::npos)
      << wrong;
  EXPECT_EQ(wrong.find("wrong'pw"), std::string::npos);
  const std::string tls =
      error("db_universal_create_connection",
            {{"connectionId", "tls"}, {"connectionConfig", pg_config({{"ssl", true}})}});
  EXPECT_EQ(tls.rfind("Failed to connect to PostgreSQL: ", 0), 0u) << tls;
  EXPECT_NE(tls.find("SSL"), std::string::npos) << tls;
  // A database name is a name, never a connection string of its own.
  const std::string injected =
      error("db_universal_create_connection",
            {{"connectionId", "inj"},
             {"connectionConfig", pg_config({{"database", "velqo user=postgres"}})}});
  EXPECT_NE(injected.find("database \"velqo user=postgres\" does not exist"), std::string::npos)
      << injected;
}

TEST_F(DbconnPostgres, ADroppedConnectionIsReportedOnce) {
  StderrFile errors;
  create("drop", pg_config());
  const Json pid =
      data("db_universal_query",
           {{"connectionId", "drop"}, {"sql", "SELECT pg_backend_pid() AS pid"}})["rows"][0]["pid"];
  (void)Servers::get().psql("SELECT pg_terminate_backend(" + pid.dump() + ")");
  const std::string_view prefix = "PostgreSQL connection error: ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (count_lines_starting(errors.text(), prefix) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(count_lines_starting(errors.text(), prefix), 1u) << errors.text();

  // The name stays, and its statements fail until it is made again.
  EXPECT_EQ(data("db_universal_list_connections")["connections"].size(), 2u);
  const std::string failed =
      error("db_universal_query", {{"connectionId", "drop"}, {"sql", "SELECT 1"}});
  EXPECT_EQ(failed.rfind("Failed to execute PostgreSQL query: ", 0), 0u) << failed;
  const std::string pinged = error("db_universal_test_connection", {{"connectionId", "drop"}});
  EXPECT_FALSE(pinged.empty());
  EXPECT_EQ(error("db_universal_connection_info", {{"connectionId", "drop"}}),
            "Connection not found: drop");
  EXPECT_EQ(count_lines_starting(errors.text(), prefix), 1u) << errors.text();
  // Closing a live connection says nothing.
  EXPECT_EQ(call("db_universal_close_connection", std::string_view(R"({"connectionId":"pg"})")),
            resolved(R"({"success":true,"data":null})"));
  EXPECT_EQ(count_lines_starting(errors.text(), prefix), 1u) << errors.text();
}

}  // namespace
}  // namespace velqo::dbconn::test
