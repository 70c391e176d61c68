// The commands on SQLite files and in-memory databases, and the registry rules they share with
// the other engines. The sqlite3 shell reads back what the bridge wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dbconn_fixture.hpp"
#include "store/store_fixture.hpp"

namespace velqo::dbconn::test {
namespace {

namespace fs = std::filesystem;

using store::test::sqlite3_shell;

class DbconnSqlite : public DbconnFixture {
 protected:
  Json file_config(const fs::path& file, Json extra = Json::object()) {
    Json sqlite = {{"path", file.string()}};
    sqlite.update(extra);
    return {{"type", "sqlite"}, {"sqlite", sqlite}};
  }
  fs::path make_db(const std::string& id) {
    const fs::path file = m_temp.path() / (id + ".db");
    create(id, file_config(file));
    return file;
  }
  velqo::test::TempDir m_temp;
};

TEST_F(DbconnSqlite, AnEmptyRegistryHasNoConnectionsAndNoDefault) {
  EXPECT_EQ(call("db_universal_list_connections"),
            resolved(R"({"success":true,"data":{"connections":[],"defaultConnectionId":null}})"));
  EXPECT_EQ(call("db_universal_connection_info"),
            resolved(R"({"success":false,"error":"No connection ID provided and no default )"
                     R"(connection set","data":null})"));
  EXPECT_EQ(error("db_universal_connection_info", {{"connectionId", ""}}),
            "Connection not found: ");
  EXPECT_EQ(error("db_universal_query", {{"sql", "select 1"}}),
            "No connection ID provided and no default connection set");
  EXPECT_EQ(error("db_universal_query", {{"sql", "select 1"}, {"connectionId", "x"}}),
            "Connection 'x' not found");
}

TEST_F(DbconnSqlite, CreationNeedsTheEngineSettingsAndLeavesTheRegistryOnFailure) {
  EXPECT_EQ(
      call("db_universal_create_connection",
           std::string_view(R"({"connectionId":"a","connectionConfig":{"type":"sqlite",)"
                            R"("mysql":{"host":"h","user":"u","password":"p","database":"d"}}})")),
      resolved(R"({"success":false,"error":"SQLite configuration is required","data":null})"));
  EXPECT_EQ(error("db_universal_create_connection",
                  {{"connectionId", "a"}, {"connectionConfig", {{"type", "mysql"}}}}),
            "MySQL configuration is required");
  EXPECT_EQ(error("db_universal_create_connection",
                  {{"connectionId", "a"}, {"connectionConfig", {{"type", "postgresql"}}}}),
            "PostgreSQL configuration is required");
  EXPECT_EQ(data("db_universal_list_connections")["connections"], Json::array());

  // A failed creation under a live name leaves the earlier connection as it was.
  make_db("a");
  rows("a", "create table t(x)");
  const fs::path missing = m_temp.path() / "no-such-folder" / "x.db";
  EXPECT_EQ(error("db_universal_create_connection",
                  {{"connectionId", "a"}, {"connectionConfig", file_config(missing)}}),
            "Failed to open SQLite database: unable to open database file: " + missing.string());
  EXPECT_EQ(rows("a", "select count(*) as n from t"), Json::parse(R"([{"n":0}])"));
}

TEST_F(DbconnSqlite, ValuesComeBackByStorageClass) {
  make_db("a");
  EXPECT_EQ(rows("a", "create table t(i integer, r real, s text, b blob, n)"), Json::array());
  const Json insert =
      data("db_universal_execute", {{"connectionId", "a"},
                                    {"sql", "insert into t values (?, ?, ?, ?, ?)"},
                                    {"params", Json::parse(R"([-7, 2.5, "héllo", null, null])")}});
  EXPECT_EQ(insert, Json::parse(R"({"rows":[],"affectedRows":null,"insertId":null})"));
  data("db_universal_execute",
       {{"connectionId", "a"},
        {"sql", "insert into t values (?, 1e999, ?, x'00ff', ?)"},
        {"params", Json::parse(R"([18446744073709551615, {"k":[1,2]}, true])")}});
  EXPECT_EQ(rows("a", "select i, r, s, b, n from t"),
            Json::parse(R"([{"i":-7,"r":2.5,"s":"héllo","b":null,"n":null},
                            {"i":1.8446744073709552e19,"r":0,"s":"{\"k\":[1,2]}","b":"AP8=",
                             "n":1}])"));
  // Text bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(rows("a", "select cast(x'ff41' as text) as t"), Json::parse("[{\"t\":\"\\ufffdA\"}]"));
  // The sqlite3 shell sees what the bridge wrote.
  EXPECT_EQ(sqlite3_shell(m_temp.path() / "a.db", "select i, typeof(i), s, hex(b) from t"),
            "-7|integer|héllo|\n1.84467440737096e+19|real|{\"k\":[1,2]}|00FF\n");
}

TEST_F(DbconnSqlite, FailuresCarryTheirStepsPrefix) {
  make_db("a");
  rows("a", "create table t(id integer primary key)");
  rows("a", "insert into t values (1)");
  struct Case {
    const char* sql;
    Json params;
    std::string error;
  };
  const Case cases[] = {
      {"select * from t where id = ?", Json::parse("[1, 2]"),
       "SQL query error: Wrong number of parameters passed to query. Got 2, needed 1"},
      {"select * from t where id = ?", Json::parse("[1, 2, 3]"),
       "SQL query error: Wrong number of parameters passed to query. Got 2, needed 1"},
      {"select * from t where id = ? and ? = 1", Json::parse("[1]"),
       "SQL query error: Wrong number of parameters passed to query. Got 1, needed 2"},
      {"insert into t values (1)", Json::array(),
       "Row iteration error: UNIQUE constraint failed: t.id"},
      {"selec 1", Json::array(),
       "SQL prepare error: near \"selec\": syntax error in selec 1 at offset 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        error("db_universal_query", {{"connectionId", "a"}, {"sql", c.sql}, {"params", c.params}}),
        c.error)
        << c.sql;
  }
  // Only the first statement of a text runs; a repeated column name keeps the later value.
  EXPECT_EQ(rows("a", "select 1 as x, 2 as x; select 3"), Json::parse(R"([{"x":2}])"));
  EXPECT_EQ(rows("a", "  -- nothing but a comment"), Json::array());
}

TEST_F(DbconnSqlite, ReadOnlyAndMustExistAreHonoured) {
  const fs::path file = make_db("w");
  rows("w", "create table t(x)");
  create("r", file_config(file, {{"readonly", true}}));
  EXPECT_EQ(rows("r", "select count(*) as n from t"), Json::parse(R"([{"n":0}])"));
  EXPECT_EQ(
      error("db_universal_execute", {{"connectionId", "r"}, {"sql", "insert into t values (1)"}}),
      "Row iteration error: attempt to write a readonly database");

  const fs::path missing = m_temp.path() / "missing.db";
  EXPECT_EQ(error("db_universal_create_connection",
                  {{"connectionId", "m"},
                   {"connectionConfig", file_config(missing, {{"fileMustExist", true}})}}),
            "Failed to open SQLite database: unable to open database file: " + missing.string());
  EXPECT_FALSE(fs::exists(missing));
  // Without the flag, a missing file in an existing folder is made.
  create("m", file_config(missing));
  EXPECT_TRUE(fs::exists(missing));
}

TEST_F(DbconnSqlite, InMemoryDatabasesBelongToOneConnectionEach) {
  create("m1", {{"type", "sqlite"}, {"sqlite", Json::object()}});
  create("m2", {{"type", "sqlite"}, {"sqlite", Json::object()}});
  rows("m1", "create table only_here(x)");
  EXPECT_EQ(data("db_universal_get_tables", {{"connectionId", "m1"}}),
            Json::parse(R"({"tables":["only_here"]})"));
  EXPECT_EQ(data("db_universal_get_tables", {{"connectionId", "m2"}}),
            Json::parse(R"({"tables":[]})"));
}

TEST_F(DbconnSqlite, TransactionsStopAtTheFirstFailureAndBatchesWrapTheirResults) {
  const fs::path file = make_db("a");
  rows("a", "create table t(id integer primary key)");
  const Json failing = Json::array({Json::array({"insert into t values (?)", {1}}),
                                    Json::array({"insert into nope values (1)", nullptr}),
                                    Json::array({"insert into t values (3)", nullptr})});
  EXPECT_EQ(
      error("db_universal_transaction", {{"connectionId", "a"}, {"shellOperations", failing}}),
      "SQL prepare error: no such table: nope");
  EXPECT_EQ(sqlite3_shell(file, "select group_concat(id) from t"), "1\n");

  // BEGIN ... ROLLBACK sent by the page stays one transaction.
  const Json rolled_back = Json::array(
      {Json::array({"begin", nullptr}), Json::array({"insert into t values (5)", Json::array()}),
       Json::array({"select count(*) as n from t", nullptr}), Json::array({"rollback", nullptr})});
  const Json none = Json::parse(R"({"rows":[],"affectedRows":null,"insertId":null})");
  const Json counted = Json::parse(R"({"rows":[{"n":2}],"affectedRows":null,"insertId":null})");
  EXPECT_EQ(
      data("db_universal_transaction", {{"connectionId", "a"}, {"shellOperations", rolled_back}}),
      Json::array({none, none, counted, none}));
  EXPECT_EQ(sqlite3_shell(file, "select group_concat(id) from t"), "1\n");

  const Json listed =
      Json::parse(R"({"rows":[{"id":1},{"id":7}],"affectedRows":null,"insertId":null})");
  EXPECT_EQ(data("db_universal_execute_batch",
                 {{"connectionId", "a"},
                  {"statements", {"insert into t values (7)", "select id from t"}}}),
            Json({{"results", Json::array({none, listed})}}));
  EXPECT_EQ(
      error("db_universal_execute_batch", {{"connectionId", "a"}, {"statements", {"select ?"}}}),
      "SQL query error: Wrong number of parameters passed to query. Got 0, needed 1");

  // Empty lists need no connection at all.
  EXPECT_EQ(call("db_universal_transaction", std::string_view(R"({"shellOperations":[]})")),
            resolved(R"({"success":true,"data":[]})"));
  EXPECT_EQ(call("db_universal_execute_batch", std::string_view(R"({"statements":[]})")),
            resolved(R"({"success":true,"data":{"results":[]}})"));
}

TEST_F(DbconnSqlite, TablesAndSchemasAreReadFromTheCatalogue) {
  make_db("a");
  data("db_universal_execute_batch",
       {{"connectionId", "a"},
        {"statements",
         {"create table plain(id integer primary key, name text not null default 'x')",
          "create table \"we\"\"ird\"(v)", "create view v as select 1", "create table sqlitex(a)",
          "create table SQLiteY(a)", "create table sqlite(a)"}}});
  testing::internal::CaptureStdout();
  const Json tables = data("db_universal_get_tables", {{"connectionId", "a"}});
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(tables, Json::parse(R"({"tables":["plain","we\"ird","sqlite"]})"));
  EXPECT_NE(trace.find("db_universal_get_tables called with connection_id: Some(\"a\")\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Connection info: ConnectionInfo { db_type: Sqlite, connected: true, "
                       "config: DatabaseConfig { db_type: Sqlite, sqlite: Some(SqliteConfig {"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Executing SQL: SELECT name AS name FROM sqlite_master WHERE "
                       "type='table' AND name NOT LIKE 'sqlite_%'\n"),
            std::string::npos);
  EXPECT_NE(
      trace.find(
          "Query result: QueryResult { rows: [{\"name\": \"plain\"}, {\"name\": "
          "\"we\\\"ird\"}, {\"name\": \"sqlite\"}], affected_rows: None, insert_id: None }\n"),
      std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Final table names: [\"plain\", \"we\\\"ird\", \"sqlite\"]\n"),
            std::string::npos);

  EXPECT_EQ(
      data("db_universal_get_table_schema", {{"connectionId", "a"}, {"tableName", "we\"ird"}}),
      Json::parse(R"({"schema":[{"cid":0,"name":"v","type":"","notnull":0,
                                       "dflt_value":null,"pk":0}]})"));
  EXPECT_EQ(data("db_universal_get_table_schema",
                 {{"connectionId", "a"}, {"tableName", "plain"}})["schema"][1],
            Json::parse(R"({"cid":1,"name":"name","type":"TEXT","notnull":1,"dflt_value":"'x'",
                            "pk":0})"));
  EXPECT_EQ(data("db_universal_get_table_schema", {{"connectionId", "a"}, {"tableName", "none"}}),
            Json::parse(R"({"schema":[]})"));

  testing::internal::CaptureStdout();
  EXPECT_EQ(error("db_universal_get_tables"),
            "No connection ID provided and no default connection set");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "db_universal_get_tables called with connection_id: None\n"
            "Failed to get connection info: No connection ID provided and no default connection "
            "set\n");
}

TEST_F(DbconnSqlite, DefaultsClosingAndTestingFollowTheRegistryRules) {
  make_db("a");
  EXPECT_EQ(
      call("db_universal_set_default_connection", std::string_view(R"({"connectionId":"a"})")),
      resolved(R"({"success":true,"data":null})"));
  EXPECT_EQ(rows("a", "select 1 as one"), Json::parse(R"([{"one":1}])"));
  EXPECT_EQ(data("db_universal_query", {{"sql", "select 2 as two"}})["rows"],
            Json::parse(R"([{"two":2}])"));
  // A null connectionId or params reads as one left out.
  EXPECT_EQ(
      data("db_universal_query",
           {{"sql", "select 2 as two"}, {"params", nullptr}, {"connectionId", nullptr}})["rows"],
      Json::parse(R"([{"two":2}])"));
  EXPECT_EQ(data("db_universal_connection_info", {{"connectionId", nullptr}})["config"]["type"],
            "sqlite");
  const Json info = data("db_universal_connection_info");
  EXPECT_EQ(info["type"], "sqlite");
  EXPECT_EQ(info["connected"], true);
  EXPECT_EQ(info["config"]["type"], "sqlite");

  // Closing the default leaves it named; the list shows live connections only.
  EXPECT_EQ(call("db_universal_close_connection", std::string_view(R"({"connectionId":"a"})")),
            resolved(R"({"success":true,"data":null})"));
  EXPECT_EQ(call("db_universal_close_connection", std::string_view(R"({"connectionId":"a"})")),
            resolved(R"({"success":true,"data":null})"));
  EXPECT_EQ(data("db_universal_list_connections"),
            Json::parse(R"({"connections":[],"defaultConnectionId":"a"})"));
  EXPECT_EQ(error("db_universal_query", {{"sql", "select 1"}}), "Connection 'a' not found");
  EXPECT_EQ(error("db_universal_get_tables"), "Connection not found: a");

  // Testing answers the information, then closes.
  make_db("b");
  EXPECT_EQ(data("db_universal_test_connection", {{"connectionId", "b"}})["connected"], true);
  EXPECT_EQ(data("db_universal_list_connections")["connections"], Json::array());
  EXPECT_EQ(error("db_universal_query", {{"sql", "select 1"}, {"connectionId", "b"}}),
            "Connection 'b' not found");
  EXPECT_EQ(error("db_universal_test_connection", {{"connectionId", "never"}}),
            "Connection not found: never");

  // Replacing a name keeps it listed once; closing all clears the default.
  make_db("c");
  make_db("c");
  EXPECT_EQ(data("db_universal_list_connections")["connections"], Json::parse(R"(["c"])"));
  EXPECT_EQ(call("db_universal_close_all_connections"),
            resolved(R"({"success":true,"data":null})"));
  EXPECT_EQ(data("db_universal_list_connections"),
            Json::parse(R"({"connections":[],"defaultConnectionId":null})"));
}

TEST_F(DbconnSqlite, ATestedFileThatIsNotADatabaseFails) {
  const fs::path file = m_temp.path() / "text.db";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("this is not a database, only some text that fills the first page.....", f);
    std::fclose(f);
  }
  create("t", file_config(file));
  EXPECT_EQ(error("db_universal_test_connection", {{"connectionId", "t"}}),
            "file is not a database");
  EXPECT_EQ(data("db_universal_list_connections")["connections"], Json::array());
}

}  // namespace
}  // namespace velqo::dbconn::test
