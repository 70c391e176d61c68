#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "store_fixture.hpp"

namespace velqo::store::test {
namespace {

class StoreSql : public StoreFixture {
 protected:
  StoreSql() { m_file = open_default_store(); }

  platform::CallAnswer execute(std::string_view sql, std::string_view params = "[]") {
    return call("db_execute", R"~({"sql":)~" + core::json::quote(sql) + R"~(,"params":)~" +
                                  std::string(params) + "}");
  }
  platform::CallAnswer query(std::string_view sql, std::string_view params = "[]") {
    return call("db_query", R"~({"sql":)~" + core::json::quote(sql) + R"~(,"params":)~" +
                                std::string(params) + "}");
  }
  std::string shell(std::string_view sql) { return sqlite3_shell(m_file, sql); }

  fs::path m_file;
};

// Each JSON parameter value as the sqlite3 shell finds it stored.
TEST_F(StoreSql, ParameterValues) {
  ASSERT_TRUE(is_resolved(execute("CREATE TABLE v (k INTEGER PRIMARY KEY, v)")));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"true", "integer 1"},
      {"false", "integer 0"},
      {"7", "integer 7"},
      {"-9223372036854775808", "integer -9223372036854775808"},
      {"9223372036854775807", "integer 9223372036854775807"},
      {"18446744073709551615", "real 1.84467440737095516156e+19"},
      {"2.5", "real 2.5"},
      {"2.0", "real 2.0"},
      {"1e2", "real 100.0"},
      {R"~("t")~", "text 't'"},
      {R"~("")~", "text ''"},
      {"null", "null NULL"},
      {R"~([1,256,257,-1,"x"])~", "blob X'010001'"},
      {"[0,255]", "blob X'00FF'"},
      {"[18446744073709551615]", "blob X'FF'"},
      {"[]", "blob X''"},
      {"[1.5,null,[1],{},2.0]", "blob X''"},
      {R"~({"b":1,"a":2})~", R"~(text '{"a":2,"b":1}')~"},
      {R"~({"a":1,"a":[{"d":0,"c":true}]})~", R"~(text '{"a":[{"c":true,"d":0}]}')~"},
  };
  std::string expected;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].first);
    ASSERT_EQ(execute("INSERT INTO v (k, v) VALUES (?, ?)",
                      "[" + std::to_string(k) + "," + cases[k].first + "]"),
              resolved(R"~({"changes":1,"lastInsertId":)~" + std::to_string(k) + "}"));
    expected += cases[k].second + "\n";
  }
  EXPECT_EQ(shell("SELECT typeof(v) || ' ' || quote(v) FROM v ORDER BY k;"), expected);
}

// Values the sqlite3 shell stores, as db_query answers them.
TEST_F(StoreSql, ResultValues) {
  shell(
      "CREATE TABLE r (k INTEGER PRIMARY KEY, v);"
      "INSERT INTO r (v) VALUES (NULL), (9223372036854775807), (-9223372036854775808), (1.5),"
      " (0.1), (100.0), (1e999), (-1e999), ('héllo \"q\"'), (x'00FF'), (x''),"
      " (CAST(x'41FF42' AS TEXT));");
  EXPECT_EQ(query("SELECT v FROM r ORDER BY k"),
            resolved(R"~([{"v":null},{"v":9223372036854775807},{"v":-9223372036854775808},)~"
                     R"~({"v":1.5},{"v":0.1},{"v":100.0},{"v":null},{"v":null},)~"
                     R"~({"v":"héllo \"q\""},{"v":[0,255]},{"v":[]},{"v":"A)~"
                     "\xEF\xBF\xBD"
                     R"~(B"}])~"));
}

TEST_F(StoreSql, RowObjects) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"SELECT 1 AS b, 2 AS a", "[]", R"~([{"a":2,"b":1}])~"},
      {"SELECT 1 AS x, 2 AS x", "[]", R"~([{"x":2}])~"},
      {R"~(SELECT 1 + 1, 'é' AS "É", 3 AS "")~", "[]", R"~([{"":3,"1 + 1":2,"É":"é"}])~"},
      {"SELECT ? AS a, ? AS b", R"~([true,{"z":1,"y":2}])~",
       R"~([{"a":1,"b":"{\"y\":2,\"z\":1}"}])~"},
      {"SELECT 1 AS n UNION ALL SELECT 2", "[]", R"~([{"n":1},{"n":2}])~"},
      {"SELECT 1 WHERE 0", "[]", "[]"},
      // Only the first statement of a text is compiled.
      {"SELECT 1 AS a; SELECT 2 AS b", "[]", R"~([{"a":1}])~"},
      {"", "[]", "[]"},
  };
  for (const auto& [sql, params, rows] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(query(sql, params), resolved(rows));
  }
}

TEST_F(StoreSql, ExecutionRecords) {
  EXPECT_EQ(execute("CREATE TABLE a (x)"), resolved(R"~({"changes":0,"lastInsertId":0})~"));
  EXPECT_EQ(execute("INSERT INTO a VALUES (1), (2), (3)"),
            resolved(R"~({"changes":3,"lastInsertId":3})~"));
  // A statement that changes no rows reports what the last change left.
  EXPECT_EQ(execute("CREATE TABLE b (x)"), resolved(R"~({"changes":3,"lastInsertId":3})~"));
  EXPECT_EQ(execute("INSERT INTO a VALUES (10); INSERT INTO a VALUES (11)"),
            resolved(R"~({"changes":1,"lastInsertId":4})~"));
  EXPECT_EQ(shell("SELECT group_concat(x) FROM a;"), "1,2,3,10\n");
  // A changing statement sent as a query runs and answers no rows.
  EXPECT_EQ(query("INSERT INTO a VALUES (12)"), resolved("[]"));
  EXPECT_EQ(shell("SELECT count(*) FROM a;"), "5\n");
  EXPECT_EQ(execute("  -- nothing to run"), resolved(R"~({"changes":1,"lastInsertId":5})~"));
  EXPECT_EQ(call("db_check_connection"), resolved("true"));
}

TEST_F(StoreSql, FailureTexts) {
  ASSERT_TRUE(is_resolved(execute("CREATE TABLE t (v UNIQUE)")));
  ASSERT_TRUE(is_resolved(execute("INSERT INTO t VALUES (1)")));
  const std::string count = "Wrong number of parameters passed to query. Got ";
  const std::string returned = "Execute returned results - did you mean to call query?";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"db_query", R"~({"sql":"SELEC 1","params":[]})~",
       R"~(准备 SQL 语句失败: near "SELEC": syntax error in SELEC 1 at offset 0)~"},
      {"db_query", R"~({"sql":"SELECT nocol FROM t","params":[]})~",
       "准备 SQL 语句失败: no such column: nocol in SELECT nocol FROM t at offset 7"},
      {"db_query", R"~({"sql":"SELECT * FROM nope","params":[]})~",
       "准备 SQL 语句失败: no such table: nope"},
      {"db_query", R"~({"sql":"SELECT ?","params":[]})~", "查询执行失败: " + count + "0, needed 1"},
      {"db_query", R"~({"sql":"SELECT ?","params":[1,2,3]})~",
       "查询执行失败: " + count + "2, needed 1"},
      {"db_query", R"~({"sql":"SELECT 1","params":[5]})~",
       "查询执行失败: " + count + "1, needed 0"},
      {"db_query", R"~({"sql":"SELECT ?2","params":[1]})~",
       "查询执行失败: " + count + "1, needed 2"},
      // The first row reads; the second fails, and the whole call with it.
      {"db_query",
       R"~({"sql":"SELECT json(v) FROM (SELECT '[1]' AS v UNION ALL SELECT 'x')","params":[]})~",
       "读取行数据失败: malformed JSON"},
      {"db_query", R"~({"sql":"INSERT INTO t VALUES (1)","params":[]})~",
       "读取行数据失败: UNIQUE constraint failed: t.v"},
      {"db_execute", R"~({"sql":"SELECT 1","params":[]})~", "执行 SQL 失败: " + returned},
      {"db_execute", R"~({"sql":"INSERT INTO t VALUES (?)","params":[]})~",
       "执行 SQL 失败: " + count + "0, needed 1"},
      {"db_execute", R"~({"sql":"INSERT INTO t VALUES (?)","params":[7,8]})~",
       "执行 SQL 失败: " + count + "2, needed 1"},
      {"db_execute", R"~({"sql":"INSERT INTO t VALUES (1)","params":[]})~",
       "执行 SQL 失败: UNIQUE constraint failed: t.v"},
      {"db_execute", R"~({"sql":"UPDATE t SET v = nocol","params":[]})~",
       "执行 SQL 失败: no such column: nocol in UPDATE t SET v = nocol at offset 17"},
      {"db_execute", R"~({"sql":"INSERT INTO t VALUES (1","params":[]})~",
       "执行 SQL 失败: incomplete input"},
      {"db_transaction",
       R"~({"params":{"statements":[{"sql":"INSERT INTO t VALUES (2)","params":[]},)~"
       R"~({"sql":"SELECT 1","params":[]}]}})~",
       "执行 SQL 失败: " + returned},
      // Arguments, read in order: the first that fails is reported.
      {"db_query", R"~({"sql":5,"params":"x"})~",
       "invalid args `sql` for command `db_query`: invalid type: integer `5`, expected a string"},
      {"db_query", R"~({"sql":"SELECT 1","params":null})~",
       "invalid args `params` for command `db_query`: invalid type: null, expected a sequence"},
      {"db_execute", R"~({"params":[]})~",
       "invalid args `sql` for command `db_execute`: command db_execute missing required key sql"},
      {"db_transaction", R"~({"params":{}})~",
       "invalid args `params` for command `db_transaction`: missing field `statements`"},
      {"db_transaction", R"~({"params":{"statements":[{"sql":"SELECT 1"}]}})~",
       "invalid args `params` for command `db_transaction`: missing field `params`"},
      // Members are checked in ascending order of their keys.
      {"db_transaction", R"~({"params":{"statements":[{"sql":1,"params":2}]}})~",
       "invalid args `params` for command `db_transaction`: invalid type: integer `2`, expected a "
       "sequence"},
      {"db_transaction", R"~({"params":{"statements":[["INSERT INTO t VALUES (3)"]]}})~",
       "invalid args `params` for command `db_transaction`: invalid length 1, expected struct "
       "QueryParams with 2 elements"},
  };
  for (const auto& [command, args, text] : cases) {
    SCOPED_TRACE(command + " " + args);
    EXPECT_EQ(call(command, args), rejected(text));
  }
  EXPECT_EQ(shell("SELECT group_concat(v) FROM t;"), "1\n");
}

TEST_F(StoreSql, Transactions) {
  ASSERT_TRUE(is_resolved(execute("CREATE TABLE a (x)")));
  EXPECT_EQ(
      call("db_transaction", R"~({"params":{"statements":[)~"
                             R"~({"sql":"INSERT INTO a VALUES (?)","params":[1]},)~"
                             R"~({"sql":"INSERT INTO a VALUES (?), (?)","params":[2,3]}]}})~"),
      resolved(R"~({"results":[{"changes":1,"lastInsertId":1},{"changes":2,"lastInsertId":3}],)~"
               R"~("success":true})~"));
  EXPECT_EQ(call("db_transaction", R"~({"params":{"statements":[]}})~"),
            resolved(R"~({"results":[],"success":true})~"));
  // Array forms, and a key given twice keeping its last value.
  EXPECT_EQ(
      call("db_transaction",
           R"~({"params":[[["INSERT INTO a VALUES (?)",[4]],)~"
           R"~({"sql":"SELEC","params":[],"sql":"INSERT INTO a VALUES (5)"}]]})~"),
      resolved(R"~({"results":[{"changes":1,"lastInsertId":4},{"changes":1,"lastInsertId":5}],)~"
               R"~("success":true})~"));
  ASSERT_EQ(shell("SELECT group_concat(x) FROM a;"), "1,2,3,4,5\n");

  // The second of three fails: nothing of the first stays and the third never runs.
  ASSERT_TRUE(is_resolved(execute("CREATE TABLE log (x)")));
  EXPECT_EQ(call("db_transaction", R"~({"params":{"statements":[)~"
                                   R"~({"sql":"INSERT INTO a VALUES (6)","params":[]},)~"
                                   R"~({"sql":"INSERT INTO nope VALUES (7)","params":[]},)~"
                                   R"~({"sql":"INSERT INTO log VALUES (8)","params":[]}]}})~"),
            rejected("执行 SQL 失败: no such table: nope"));
  EXPECT_EQ(shell("SELECT group_concat(x) FROM a; SELECT count(*) FROM log;"), "1,2,3,4,5\n0\n");

  // A commit that fails rolls everything back.
  ASSERT_TRUE(is_resolved(execute("PRAGMA foreign_keys = ON")));
  ASSERT_TRUE(is_resolved(execute("CREATE TABLE p (id INTEGER PRIMARY KEY)")));
  ASSERT_TRUE(
      is_resolved(execute("CREATE TABLE c (pid REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED)")));
  EXPECT_EQ(call("db_transaction", R"~({"params":{"statements":[)~"
                                   R"~({"sql":"INSERT INTO a VALUES (9)","params":[]},)~"
                                   R"~({"sql":"INSERT INTO c VALUES (99)","params":[]}]}})~"),
            rejected("提交事务失败: FOREIGN KEY constraint failed"));
  EXPECT_EQ(shell("SELECT group_concat(x) FROM a; SELECT count(*) FROM c;"), "1,2,3,4,5\n0\n");

  // No transaction was left open by the failures.
  EXPECT_TRUE(is_resolved(execute("BEGIN")));
  EXPECT_TRUE(is_resolved(execute("COMMIT")));
}

// Consecutive statements with the same text answer as if each were compiled anew.
TEST_F(StoreSql, RepeatedStatementsInATransaction) {
  ASSERT_TRUE(is_resolved(execute("CREATE TABLE a (x UNIQUE)")));
  const auto transaction = [&](const std::vector<std::string>& params_lists) {
    std::string statements;
    for (const std::string& params : params_lists) {
      if (!statements.empty()) statements += ",";
      statements += R"~({"sql":"INSERT INTO a VALUES (?)","params":)~" + params + "}";
    }
    return call("db_transaction", R"~({"params":{"statements":[)~" + statements + "]}}");
  };
  EXPECT_EQ(
      transaction({"[1]", "[\"two\"]", "[null]"}),
      resolved(R"~({"results":[{"changes":1,"lastInsertId":1},{"changes":1,"lastInsertId":2},)~"
               R"~({"changes":1,"lastInsertId":3}],"success":true})~"));
  EXPECT_EQ(shell("SELECT group_concat(quote(x)) FROM a;"), "1,'two',NULL\n");
  const std::string count = "执行 SQL 失败: Wrong number of parameters passed to query. Got ";
  EXPECT_EQ(transaction({"[4]", "[]"}), rejected(count + "0, needed 1"));
  EXPECT_EQ(transaction({"[5]", "[6,7]"}), rejected(count + "2, needed 1"));
  EXPECT_EQ(transaction({"[8]", "[8]"}), rejected("执行 SQL 失败: UNIQUE constraint failed: a.x"));
  EXPECT_EQ(shell("SELECT count(*) FROM a;"), "3\n");

  // A schema statement given twice fails the second time as a fresh compile does.
  EXPECT_EQ(call("db_transaction", R"~({"params":{"statements":[)~"
                                   R"~({"sql":"CREATE TABLE b (x)","params":[]},)~"
                                   R"~({"sql":"CREATE TABLE b (x)","params":[]}]}})~"),
            rejected("执行 SQL 失败: table b already exists in CREATE TABLE b (x) at offset 13"));
  EXPECT_EQ(shell("SELECT count(*) FROM sqlite_master WHERE name = 'b';"), "0\n");
}

// The page's SQL reaches the store's own file only: no statement attaches, detaches or vacuums
// into another file, through any of the commands; a plain VACUUM still runs.
TEST_F(StoreSql, NoStatementReachesAnotherFile) {
  const fs::path other = temp() / "other.db";
  sqlite3_shell(other, "CREATE TABLE secret (v); INSERT INTO secret VALUES ('kept');");
  const fs::path copy = temp() / "copy.db";
  ASSERT_TRUE(is_resolved(execute("CREATE TABLE t (v)")));
  ASSERT_TRUE(is_resolved(execute("INSERT INTO t VALUES (1)")));

  const std::string other_json = core::json::quote(other.string());
  const std::string copy_json = core::json::quote(copy.string());
  const std::vector<std::pair<std::string, std::string>> statements = {
      {"ATTACH DATABASE '" + other.string() + "' AS o", "[]"},
      {"ATTACH ? AS o", "[" + other_json + "]"},
      {"ATTACH '" + other.string() + "' || '' AS o", "[]"},
      {"ATTACH 'file:" + other.string() + "?mode=rw' AS o", "[]"},
      {"DETACH DATABASE o", "[]"},
      {"VACUUM INTO '" + copy.string() + "'", "[]"},
      {"VACUUM main INTO ?", "[" + copy_json + "]"},
  };
  const auto in_transaction = [](const std::string& sql, const std::string& params) {
    return R"~({"params":{"statements":[{"sql":)~" + core::json::quote(sql) + R"~(,"params":)~" +
           params + "}]}}";
  };
  for (const auto& [sql, params] : statements) {
    SCOPED_TRACE(sql);
    // VACUUM attaches its target only when it runs, and never runs inside a transaction.
    const bool vacuum = sql.starts_with("VACUUM");
    const std::string refused = vacuum ? "authorization denied" : "not authorized";
    EXPECT_EQ(execute(sql, params), rejected("执行 SQL 失败: " + refused));
    EXPECT_EQ(query(sql, params),
              rejected((vacuum ? "读取行数据失败: " : "准备 SQL 语句失败: ") + refused));
    if (!vacuum) {
      EXPECT_EQ(call("db_transaction", in_transaction(sql, params)),
                rejected("执行 SQL 失败: " + refused));
    }
    EXPECT_EQ(query("SELECT count(*) AS n FROM pragma_database_list WHERE name = 'o'"),
              resolved(R"~([{"n":0}])~"));
  }
  // Still refused after a transaction compiled its statements with a look at each.
  EXPECT_EQ(is_resolved(call("db_transaction", in_transaction("INSERT INTO t VALUES (2)", "[]"))),
            true);
  EXPECT_EQ(execute(statements.front().first), rejected("执行 SQL 失败: not authorized"));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(sqlite3_shell(other, "SELECT v FROM secret;"), "kept\n");

  EXPECT_EQ(execute("VACUUM"), resolved(R"~({"changes":1,"lastInsertId":2})~"));
  EXPECT_EQ(query("SELECT v FROM t"), resolved(R"~([{"v":1},{"v":2}])~"));
}

}  // namespace
}  // namespace velqo::store::test
