#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "store/ledger.hpp"
#include "store_fixture.hpp"

namespace velqo::store::test {
namespace {

class StoreMigrations : public StoreFixture {
 protected:
  StoreMigrations() { m_file = open_default_store(); }

  platform::CallAnswer migrate(std::string_view migration) {
    return call("db_execute_migration", R"~({"migration":)~" + std::string(migration) + "}");
  }
  platform::CallAnswer undo(std::string_view migration) {
    return call("db_execute_rollback", R"~({"migration":)~" + std::string(migration) + "}");
  }
  std::string shell(std::string_view sql) { return sqlite3_shell(m_file, sql); }
  std::string tables() {
    return shell(
        "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = "
        "'table' ORDER BY name);");
  }

  fs::path m_file;
};

TEST_F(StoreMigrations, LedgerTable) {
  EXPECT_EQ(call("db_exists"), resolved("false"));
  EXPECT_EQ(call("db_initialize"), resolved("true"));
  EXPECT_EQ(call("db_initialize"), resolved("true"));
  EXPECT_EQ(call("db_exists"), resolved("true"));

  const std::string ledger = "CREATE TABLE IF NOT EXISTS migrations (\n" + std::string(16, ' ') +
                             "version INTEGER PRIMARY KEY,\n" + std::string(16, ' ') +
                             "name TEXT NOT NULL,\n" + std::string(16, ' ') +
                             "applied_at TEXT NOT NULL\n" + std::string(12, ' ') + ")";
  ASSERT_EQ(ledger.size(), 175u);
  EXPECT_EQ(kMigrationsTable, ledger);
  // SQLite keeps the statement from the table's name on, behind its own "CREATE TABLE ".
  EXPECT_EQ(shell("SELECT sql FROM sqlite_master WHERE name = 'migrations';"),
            "CREATE TABLE " +
                ledger.substr(std::string_view("CREATE TABLE IF NOT EXISTS ").size()) + "\n");
}

TEST_F(StoreMigrations, AppliesOnce) {
  const std::string first =
      R"~({"version":1,"name":"notes","sql":"CREATE TABLE notes (x); INSERT INTO notes VALUES (1);"})~";
  EXPECT_EQ(migrate(first), resolved(R"~({"success":true})~"));
  const std::string row = shell("SELECT version, name, applied_at FROM migrations;");
  EXPECT_THAT(row, ::testing::MatchesRegex(
                       R"~(1\|notes\|[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}
)~"));
  // The second time nothing runs and the first row stays as it was.
  EXPECT_EQ(migrate(first), resolved(R"~({"alreadyApplied":true,"success":true})~"));
  EXPECT_EQ(shell("SELECT version, name, applied_at FROM migrations;"), row);
  EXPECT_EQ(shell("SELECT count(*) FROM notes;"), "1\n");
}

TEST_F(StoreMigrations, BlankScriptsOnlyRecord) {
  const std::vector<std::string> migrations = {
      R"~({"version":1,"name":"absent"})~",
      R"~({"version":2,"name":"null","sql":null})~",
      R"~({"version":3,"name":"empty","sql":""})~",
      R"~({"version":4,"name":"blanks","sql":" \n\t\r\u3000\u00a0 "})~",
      R"~([5,"array",null])~",
      // A key given twice keeps its last value.
      R"~({"version":60,"name":"twice","version":-5})~",
  };
  for (const std::string& migration : migrations) {
    SCOPED_TRACE(migration);
    EXPECT_EQ(migrate(migration), resolved(R"~({"success":true})~"));
  }
  EXPECT_EQ(shell("SELECT group_concat(version || ':' || name) FROM migrations;"),
            "-5:twice,1:absent,2:null,3:empty,4:blanks,5:array\n");
  EXPECT_EQ(tables(), "migrations,settings\n");
}

TEST_F(StoreMigrations, FailingScriptLeavesNothing) {
  // On a fresh store even the ledger table goes with the rolled-back transaction.
  EXPECT_EQ(migrate(R"~({"version":1,"name":"bad","sql":"CREATE TABLE a (x);\n)~"
                    R"~(INSERT INTO a VALUES (1);\nINSERT INTO nope VALUES (2);"})~"),
            rejected("执行迁移 SQL 失败: no such table: nope"));
  EXPECT_EQ(tables(), "settings\n");

  ASSERT_EQ(migrate(R"~({"version":1,"name":"first"})~"), resolved(R"~({"success":true})~"));
  // A compile error quotes the script from the failing statement on.
  EXPECT_EQ(migrate(R"~({"version":2,"name":"bad","sql":"CREATE TABLE a (x);\n)~"
                    R"~(INSERT INTO a VALUES (1);\nSELEC 3;\nCREATE TABLE b (y);"})~"),
            rejected("执行迁移 SQL 失败: near \"SELEC\": syntax error in \nSELEC 3;\nCREATE TABLE "
                     "b (y); at offset 1"));
  EXPECT_EQ(tables(), "migrations,settings\n");
  EXPECT_EQ(shell("SELECT group_concat(version) FROM migrations;"), "1\n");
}

TEST_F(StoreMigrations, LedgerInsertFailureRollsTheScriptBack) {
  // The page's script drops the ledger, so the version cannot be recorded.
  EXPECT_EQ(
      migrate(R"~({"version":1,"name":"x","sql":"CREATE TABLE a (x); DROP TABLE migrations"})~"),
      rejected("记录迁移状态失败: no such table: migrations"));
  EXPECT_EQ(tables(), "settings\n");
}

TEST_F(StoreMigrations, Rollbacks) {
  ASSERT_EQ(migrate(R"~({"version":1,"name":"a","sql":"CREATE TABLE a (x)"})~"),
            resolved(R"~({"success":true})~"));
  ASSERT_EQ(migrate(R"~({"version":2,"name":"b","sql":"CREATE TABLE b (x)"})~"),
            resolved(R"~({"success":true})~"));
  EXPECT_EQ(undo(R"~({"version":2,"name":"b","sql":"DROP TABLE b"})~"),
            resolved(R"~({"success":true})~"));
  EXPECT_EQ(tables(), "a,migrations,settings\n");
  // A version the ledger does not hold: the script runs all the same.
  EXPECT_EQ(undo(R"~({"version":9,"name":"none","sql":"CREATE TABLE c (x)"})~"),
            resolved(R"~({"success":true})~"));
  EXPECT_EQ(tables(), "a,c,migrations,settings\n");
  EXPECT_EQ(undo(R"~({"version":1,"name":"a","sql":"DROP TABLE nope"})~"),
            rejected("执行回滚 SQL 失败: no such table: nope"));
  EXPECT_EQ(shell("SELECT group_concat(version) FROM migrations;"), "1\n");

  // Without the ledger the delete fails and the undo script goes back too.
  ASSERT_TRUE(is_resolved(call("db_execute", R"~({"sql":"DROP TABLE migrations","params":[]})~")));
  EXPECT_EQ(undo(R"~({"version":1,"name":"a","sql":"DROP TABLE a"})~"),
            rejected("删除迁移记录失败: no such table: migrations"));
  EXPECT_EQ(tables(), "a,c,settings\n");
}

TEST_F(StoreMigrations, TransactionAlreadyOpen) {
  ASSERT_TRUE(is_resolved(call("db_execute", R"~({"sql":"BEGIN","params":[]})~")));
  const std::string text = "创建事务失败: cannot start a transaction within a transaction";
  EXPECT_EQ(migrate(R"~({"version":1,"name":"a"})~"), rejected(text));
  EXPECT_EQ(undo(R"~({"version":1,"name":"a"})~"), rejected(text));
}

TEST_F(StoreMigrations, UnreadableMigration) {
  const std::string prefix = "invalid args `migration` for command `db_execute_migration`: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"~({"version":2.0,"name":"a"})~", "invalid type: floating point `2.0`, expected i64"},
      {R"~({"version":"1","name":"a"})~", R"~(invalid type: string "1", expected i64)~"},
      {R"~({"version":9223372036854775808,"name":"a"})~",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"~({"version":1})~", "missing field `name`"},
      {R"~({"name":"a","sql":"x"})~", "missing field `version`"},
      {R"~({"version":1,"name":"a","sql":7})~", "invalid type: integer `7`, expected a string"},
      {R"~([1,"a"])~", "invalid length 2, expected struct MigrationInfo with 3 elements"},
      {R"~("v1")~", R"~(invalid type: string "v1", expected struct MigrationInfo)~"},
  };
  for (const auto& [migration, reason] : cases) {
    SCOPED_TRACE(migration);
    EXPECT_EQ(migrate(migration), rejected(prefix + reason));
  }
  // The name is required for the undo as well, although it is not used.
  EXPECT_EQ(undo(R"~({"version":1,"sql":"CREATE TABLE z (x)"})~"),
            rejected("invalid args `migration` for command `db_execute_rollback`: missing field "
                     "`name`"));
  EXPECT_EQ(tables(), "settings\n");
}

}  // namespace
}  // namespace velqo::store::test
