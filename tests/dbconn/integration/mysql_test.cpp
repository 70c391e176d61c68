// The commands against a real MariaDB server, read back with the mariadb client.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "servers.hpp"

namespace velqo::dbconn::test {
namespace {

// How the mariadb client prints a value the bridge answered.
std::string client_text(const Json& v) {
  if (v.is_null()) return "NULL";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

class DbconnMysql : public DbconnFixture {
 protected:
  void SetUp() override { create("my", mysql_config()); }
  Json run(const std::string& command, const std::string& sql, const Json& params = Json()) {
    Json args = {{"connectionId", "my"}, {"sql", sql}};
    if (!params.is_null()) args["params"] = params;
    return data(command, args);
  }
};

TEST_F(DbconnMysql, ValuesMatchWhatTheServersOwnClientPrints) {
  struct Case {
    const char* type;
    Json param;
    Json bridge;
    const char* client;  // nullptr: the client prints the bridge's value
  };
  const Case cases[] = {
      {"TINYINT", -5, -5, nullptr},
      {"TINYINT UNSIGNED", 250, 250, nullptr},
      {"BIGINT", Json::parse("-9223372036854775808"), Json::parse("-9223372036854775808"), nullptr},
      {"BIGINT UNSIGNED", Json::parse("18446744073709551615"), Json::parse("18446744073709551615"),
       nullptr},
      {"INT", true, 1, nullptr},
      // A FLOAT is widened to double as it is, where the client rounds it for print.
      {"FLOAT", 0.1, 0.10000000149011612, "0.1"},
      {"DOUBLE", 0.1, 0.1, nullptr},
      {"DOUBLE", 1e300, 1e300, "1e300"},
      {"DECIMAL(10,3)", "12.345", "12.345", nullptr},
      {"VARCHAR(20)", "héllo wörld", "héllo wörld", nullptr},
      {"TEXT", Json::parse("[1,2]"), "[1,2]", nullptr},
      {"JSON", Json::parse(R"({"a":1})"), R"({"a":1})", nullptr},
      {"DATE", "2024-03-05", "2024-03-05 00:00:00", "2024-03-05"},
      {"DATETIME", "2024-03-05 07:08:09", "2024-03-05 07:08:09", nullptr},
      {"DATETIME(6)", "2024-03-05 07:08:09.123456", "2024-03-05 07:08:09.123456", nullptr},
      {"TIMESTAMP", "2024-03-05 07:08:09", "2024-03-05 07:08:09", nullptr},
      {"TIME", "26:30:00", "26:30:00", nullptr},
      {"TIME", "-01:02:03", "-01:02:03", nullptr},
      {"TIME(6)", "-838:59:58.500001", "-838:59:58.500001", nullptr},
      {"YEAR", 2024, 2024, nullptr},
      {"ENUM('a','b')", "b", "b", nullptr},
      {"SET('x','y')", "x,y", "x,y", nullptr},
      {"INT", nullptr, nullptr, nullptr},
  };
  std::string columns;
  std::string marks;
  std::string names;
  Json params = Json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "c" + std::to_string(i);
    columns += (i ? ", " : "") + name + " " + cases[i].type;
    marks += i ? ", ?" : "?";
    names += (i ? ", " : "") + name;
    params.push_back(cases[i].param);
  }
  run("db_universal_execute", "DROP TABLE IF EXISTS types");
  run("db_universal_execute", "CREATE TABLE types (" + columns + ")");
  EXPECT_EQ(run("db_universal_execute", "INSERT INTO types VALUES (" + marks + ")", params),
            Json::parse(R"({"rows":[],"affectedRows":1,"insertId":0})"));

  const Json row = run("db_universal_query", "SELECT " + names + " FROM types")["rows"].at(0);
  const auto printed =
      split_fields(Servers::get().mariadb("SELECT " + names + " FROM types"), '\t');
  ASSERT_EQ(printed.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "c" + std::to_string(i);
    const Case& c = cases[i];
    EXPECT_EQ(row[name], c.bridge) << c.type << " " << c.param;
    EXPECT_EQ(printed[i], c.client ? c.client : client_text(row[name])) << c.type << " " << c.param;
  }
}

TEST_F(DbconnMysql, StatementsAnswerCountsAndResultSetsAnswerRows) {
  run("db_universal_execute", "DROP TABLE IF EXISTS counted");
  run("db_universal_execute",
      "CREATE TABLE counted (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10)) ENGINE=InnoDB");
  EXPECT_EQ(run("db_universal_execute", "INSERT INTO counted (v) VALUES (?), (?)", {"a", "b"}),
            Json::parse(R"({"rows":[],"affectedRows":2,"insertId":1})"));
  EXPECT_EQ(run("db_universal_query", "INSERT INTO counted (v) VALUES ('c')"),
            Json::parse(R"({"rows":[],"affectedRows":1,"insertId":3})"));
  EXPECT_EQ(run("db_universal_execute", "UPDATE counted SET v = 'z' WHERE id = 99"),
            Json::parse(R"({"rows":[],"affectedRows":0,"insertId":0})"));
  EXPECT_EQ(run("db_universal_query", "   select 1 as a"),
            Json::parse(R"({"rows":[{"a":1}],"affectedRows":null,"insertId":null})"));
  // Whatever gives a result set answers rows, whatever its first word.
  const std::string row_texts[] = {
      "WITH w AS (SELECT id FROM counted) SELECT COUNT(*) AS n FROM w",
      "/* counted */ SELECT COUNT(*) AS n FROM counted",
      "(SELECT COUNT(*) AS n FROM counted)",
  };
  for (const auto& sql : row_texts)
    EXPECT_EQ(run("db_universal_execute", sql)["rows"], Json::parse(R"([{"n":3}])")) << sql;
  EXPECT_FALSE(run("db_universal_query", "SHOW TABLES")["rows"].empty());
  EXPECT_FALSE(run("db_universal_query", "EXPLAIN SELECT * FROM counted")["rows"].empty());
  // Bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(run("db_universal_query", "SELECT x'ff41' AS b")["rows"],
            Json::parse("[{\"b\":\"\\ufffdA\"}]"));
  // A repeated column name keeps the later value.
  EXPECT_EQ(run("db_universal_query", "SELECT 1 AS x, 2 AS x")["rows"],
            Json::parse(R"([{"x":2}])"));
}

TEST_F(DbconnMysql, FailuresNameThePathAndTheServersText) {
  EXPECT_EQ(error("db_universal_query", {{"connectionId", "my"}, {"sql", "SELECT * FROM nope"}}),
            "Failed to execute MySQL query: ERROR 1146 (42S02): Table 'velqo.nope' doesn't exist");
  EXPECT_EQ(error("db_universal_execute", {{"connectionId", "my"}, {"sql", "DELETE FROM nope"}}),
            "Failed to execute MySQL statement: ERROR 1146 (42S02): Table 'velqo.nope' doesn't "
            "exist");
  EXPECT_EQ(error("db_universal_query",
                  {{"connectionId", "my"}, {"sql", "SELECT ? AS a"}, {"params", Json::array()}}),
            "Failed to execute MySQL query: Statement takes 1 parameters but 0 was supplied");
  // The connection goes on after a failure.
  EXPECT_EQ(run("db_universal_query", "SELECT ? AS a", {"x"})["rows"],
            Json::parse(R"([{"a":"x"}])"));
}

TEST_F(DbconnMysql, CreationOpensTenConnectionsAndReportsRefusals) {
  Json pooled = mysql_config({{"user", "pooled"}, {"password", "pooled"}, {"connectionLimit", 1}});
  create("pooled", pooled);
  const std::string count_sql =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'pooled'";
  EXPECT_EQ(Servers::get().mariadb(count_sql), "10\n");
  EXPECT_EQ(
      data("db_universal_connection_info", {{"connectionId", "pooled"}})["config"]["mysql"]["port"],
      Servers::get().mysql_port);
  EXPECT_EQ(call("db_universal_close_connection", std::string_view(R"({"connectionId":"pooled"})")),
            resolved(R"({"success":true,"data":null})"));
  for (int i = 0; i < 100 && Servers::get().mariadb(count_sql) != "0\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Servers::get().mariadb(count_sql), "0\n");

  const std::string refused =
      error("db_universal_create_connection",
            {{"connectionId", "bad"}, {"connectionConfig", mysql_config({{"password", "wrong"}})}});
  EXPECT_EQ(refused.rfind("Failed to create MySQL pool: ERROR 1045 (28000): Access denied for "
                          "user 'velqo'@",
                          0),
            0u)
      << refused;
  // The server has no TLS, so a connection that must have it is refused.
  const std::string tls =
      error("db_universal_create_connection",
            {{"connectionId", "tls"}, {"connectionConfig", mysql_config({{"ssl", true}})}});
  EXPECT_EQ(tls.rfind("Failed to create MySQL pool: ", 0), 0u) << tls;
  EXPECT_NE(tls.find("SSL"), std::string::npos) << tls;
  for (const auto& text : {refused, tls}) EXPECT_EQ(text.find("wrong"), std::string::npos);
  EXPECT_EQ(data("db_universal_list_connections")["connections"], Json::parse(R"(["my"])"));
}

TEST_F(DbconnMysql, ATransactionKeepsToOneConnection) {
  run("db_universal_execute", "DROP TABLE IF EXISTS tx");
  run("db_universal_execute", "CREATE TABLE tx (id INT PRIMARY KEY) ENGINE=InnoDB");
  const Json session =
      Json::array({Json::array({"SET @v = 5", nullptr}), Json::array({"SELECT @v AS v", nullptr})});
  const Json ran =
      data("db_universal_transaction", {{"connectionId", "my"}, {"shellOperations", session}});
  EXPECT_EQ(ran.at(1)["rows"], Json::parse(R"([{"v":5}])"));
  // Nothing a call leaves on its connection reaches the next call.
  EXPECT_EQ(run("db_universal_query", "SELECT @v AS v")["rows"], Json::parse(R"([{"v":null}])"));

  const Json committed =
      Json::array({Json::array({"BEGIN", nullptr}), Json::array({"INSERT INTO tx VALUES (?)", {1}}),
                   Json::array({"COMMIT", nullptr})});
  data("db_universal_transaction", {{"connectionId", "my"}, {"shellOperations", committed}});
  const Json rolled = Json::array({Json::array({"BEGIN", nullptr}),
                                   Json::array({"INSERT INTO tx VALUES (2)", nullptr}),
                                   Json::array({"ROLLBACK", nullptr})});
  data("db_universal_transaction", {{"connectionId", "my"}, {"shellOperations", rolled}});
  const Json failing = Json::array({Json::array({"INSERT INTO tx VALUES (3)", nullptr}),
                                    Json::array({"INSERT INTO tx VALUES (3)", nullptr}),
                                    Json::array({"INSERT INTO tx VALUES (4)", nullptr})});
  EXPECT_EQ(
      error("db_universal_transaction", {{"connectionId", "my"}, {"shellOperations", failing}}),
      "Failed to execute MySQL statement: ERROR 1062 (23000): Duplicate entry '3' for key "
      "'PRIMARY'");
  EXPECT_EQ(Servers::get().mariadb("SELECT GROUP_CONCAT(id ORDER BY id) FROM tx"), "1,3\n");
}

TEST_F(DbconnMysql, TablesAndSchemasOfTheCurrentDatabase) {
  run("db_universal_execute", "DROP TABLE IF EXISTS `it's`");
  run("db_universal_execute", "DROP VIEW IF EXISTS a_view");
  run("db_universal_execute",
      "CREATE TABLE `it's` (id INT AUTO_INCREMENT PRIMARY KEY, code VARCHAR(10) UNIQUE, "
      "note TEXT COMMENT 'hi')");
  run("db_universal_execute", "CREATE VIEW a_view AS SELECT 1 AS one");
  testing::internal::CaptureStdout();
  const Json tables = data("db_universal_get_tables", {{"connectionId", "my"}})["tables"];
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::find(tables.begin(), tables.end(), "it's"), tables.end()) << tables;
  EXPECT_EQ(std::find(tables.begin(), tables.end(), "a_view"), tables.end()) << tables;
  EXPECT_NE(trace.find("Current database: QueryResult { rows: [{\"DATABASE()\": \"velqo\"}]"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Available databases: QueryResult { rows: ["), std::string::npos);
  EXPECT_NE(trace.find("User grants: QueryResult { rows: ["), std::string::npos);
  EXPECT_EQ(trace.find(kMysqlPassword), std::string::npos);

  const Json schema = data("db_universal_get_table_schema",
                           {{"connectionId", "my"}, {"tableName", "it's"}})["schema"];
  ASSERT_EQ(schema.size(), 3u) << schema;
  EXPECT_EQ(schema[0]["name"], "id");
  EXPECT_EQ(schema[0]["data_type"], "int(11)");
  EXPECT_EQ(schema[0]["is_primary_key"], 1);
  EXPECT_EQ(schema[0]["is_auto_increment"], 1);
  EXPECT_EQ(schema[0]["is_nullable"], 0);
  EXPECT_EQ(schema[1]["name"], "code");
  EXPECT_EQ(schema[1]["is_unique"], 1);
  EXPECT_EQ(schema[1]["is_primary_key"], 0);
  EXPECT_EQ(schema[1]["char_max_length"], 10);
  EXPECT_EQ(schema[2]["comment"], "hi");
  EXPECT_EQ(schema[2]["is_nullable"], 1);
  EXPECT_EQ(data("db_universal_get_table_schema", {{"connectionId", "my"}, {"tableName", "none"}}),
            Json::parse(R"({"schema":[]})"));
}

TEST_F(DbconnMysql, ConnectionsTheServerEndsLeaveThePool) {
  const Json id = run("db_universal_query", "SELECT CONNECTION_ID() AS id")["rows"][0]["id"];
  (void)Servers::get().mariadb("KILL " + id.dump());
  // The next call meets the ended connection and says so; the pool then goes on without it.
  const std::string lost =
      error("db_universal_query", {{"connectionId", "my"}, {"sql", "SELECT 1"}});
  EXPECT_EQ(lost.rfind("Failed to execute MySQL query: ERROR 20", 0), 0u) << lost;
  EXPECT_EQ(run("db_universal_query", "SELECT 2 AS two")["rows"], Json::parse(R"([{"two":2}])"));
  const Json again = run("db_universal_query", "SELECT CONNECTION_ID() AS id")["rows"][0]["id"];
  EXPECT_NE(again, id);
}

TEST_F(DbconnMysql, CallsOnOneConnectionRunSideBySide) {
  auto first =
      shell.call("db_universal_query", R"({"connectionId":"my","sql":"SELECT SLEEP(3) AS s"})");
  auto second =
      shell.call("db_universal_query", R"({"connectionId":"my","sql":"SELECT SLEEP(3) AS s"})");
  const std::string busy =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'velqo' AND INFO LIKE "
      "'SELECT SLEEP(3)%'";
  std::string seen;
  for (int i = 0; i < 100 && seen != "2\n"; ++i) {
    seen = Servers::get().mariadb(busy);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(seen, "2\n");
  for (auto* pending : {&first, &second}) {
    EXPECT_EQ(answer_of(*pending),
              resolved(R"({"success":true,"data":{"rows":[{"s":0}],"affectedRows":null,)"
                       R"("insertId":null}})"));
  }
}

TEST_F(DbconnMysql, TestingPingsThenCloses) {
  const Json info = data("db_universal_test_connection", {{"connectionId", "my"}});
  EXPECT_EQ(info["type"], "mysql");
  EXPECT_EQ(info["connected"], true);
  EXPECT_FALSE(info["config"]["mysql"].contains("password"));
  EXPECT_EQ(error("db_universal_query", {{"connectionId", "my"}, {"sql", "SELECT 1"}}),
            "Connection 'my' not found");
}

}  // namespace
}  // namespace velqo::dbconn::test
