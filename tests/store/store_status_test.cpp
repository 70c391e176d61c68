#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace velqo::store::test {
namespace {

class StoreMigrationStatus : public StoreFixture {
 protected:
  StoreMigrationStatus() { m_file = open_default_store(); }

  // Records a version directly, with a known time.
  void record(std::int64_t version, std::string_view name,
              std::string_view applied_at = "2024-05-01 10:00:00") {
    sqlite3_shell(m_file, "INSERT INTO migrations VALUES (" + std::to_string(version) + ", '" +
                              std::string(name) + "', '" + std::string(applied_at) + "');");
  }
  platform::CallAnswer rollback(std::string_view target) {
    return call("db_rollback", R"~({"targetVersion":)~" + std::string(target) + "}");
  }
  static std::string result(bool success, int initial, int final, std::string_view error = "null") {
    return std::string(R"~({"success":)~") + (success ? "true" : "false") +
           R"~(,"initial_version":)~" + std::to_string(initial) + R"~(,"final_version":)~" +
           std::to_string(final) + R"~(,"applied_migrations":0,"error":)~" + std::string(error) +
           "}";
  }

  fs::path m_file;
};

TEST_F(StoreMigrationStatus, FreshStore) {
  EXPECT_EQ(call("db_migrate"), resolved(result(true, 0, 0)));
  EXPECT_EQ(call("db_exists"), resolved("false"));
  EXPECT_EQ(rollback("0"), resolved(result(false, 0, 0, R"~("删除迁移记录失败")~")));
  EXPECT_EQ(call("db_exists"), resolved("false"));
  // Reading the version creates the ledger.
  EXPECT_EQ(call("db_get_version"), resolved(R"~({"version":0})~"));
  EXPECT_EQ(call("db_exists"), resolved("true"));
  EXPECT_EQ(call("db_get_applied_migrations"), resolved("[]"));
  EXPECT_EQ(call("db_get_migration_status"), resolved("[]"));
}

TEST_F(StoreMigrationStatus, ListsAscendingInTheirShapes) {
  ASSERT_EQ(call("db_initialize"), resolved("true"));
  record(10, "ten", "2024-05-10 08:00:00");
  record(-2, "minus", "2024-05-02 09:00:00");
  record(3, "three", "2024-05-03 07:30:00");
  EXPECT_EQ(call("db_get_applied_migrations"),
            resolved(R"~([{"applied_at":"2024-05-02 09:00:00","name":"minus","version":-2},)~"
                     R"~({"applied_at":"2024-05-03 07:30:00","name":"three","version":3},)~"
                     R"~({"applied_at":"2024-05-10 08:00:00","name":"ten","version":10}])~"));
  EXPECT_EQ(
      call("db_get_migration_status"),
      resolved(
          R"~([{"version":-2,"name":"minus","applied":true,"applied_at":"2024-05-02 09:00:00"},)~"
          R"~({"version":3,"name":"three","applied":true,"applied_at":"2024-05-03 07:30:00"},)~"
          R"~({"version":10,"name":"ten","applied":true,"applied_at":"2024-05-10 08:00:00"}])~"));
  EXPECT_EQ(call("db_get_version"), resolved(R"~({"version":10})~"));
}

TEST_F(StoreMigrationStatus, NegativeHighestVersion) {
  ASSERT_EQ(call("db_initialize"), resolved("true"));
  record(-2, "minus");
  EXPECT_EQ(call("db_get_version"), resolved(R"~({"version":-2})~"));
  EXPECT_EQ(call("db_migrate"), resolved(result(true, -2, -2)));
}

TEST_F(StoreMigrationStatus, RollbackTrimsTheLedgerOnly) {
  for (int version : {1, 2, 3}) {
    ASSERT_EQ(
        call("db_execute_migration", R"~({"migration":{"version":)~" + std::to_string(version) +
                                         R"~(,"name":"m","sql":"CREATE TABLE t)~" +
                                         std::to_string(version) + R"~( (x)"}})~"),
        resolved(R"~({"success":true})~"));
  }
  EXPECT_EQ(call("db_migrate"), resolved(result(true, 3, 3)));
  EXPECT_EQ(rollback("5"), resolved(result(true, 3, 3)));
  EXPECT_EQ(rollback("1"), resolved(result(true, 3, 1)));
  EXPECT_EQ(rollback("0"), resolved(result(true, 1, 0)));
  EXPECT_EQ(sqlite3_shell(m_file,
                          "SELECT count(*) FROM migrations; SELECT count(*) FROM "
                          "sqlite_master WHERE name IN ('t1', 't2', 't3');"),
            "0\n3\n");
}

TEST_F(StoreMigrationStatus, UnreadableTargetDeletesNothing) {
  ASSERT_EQ(call("db_initialize"), resolved("true"));
  record(4, "four");
  const std::string prefix = "invalid args `targetVersion` for command `db_rollback`: ";
  EXPECT_EQ(rollback("1.5"), rejected(prefix + "invalid type: floating point `1.5`, expected i64"));
  EXPECT_EQ(rollback(R"~("1")~"), rejected(prefix + R"~(invalid type: string "1", expected i64)~"));
  EXPECT_EQ(call("db_rollback", "{}"),
            rejected(prefix + "command db_rollback missing required key targetVersion"));
  EXPECT_EQ(call("db_get_version"), resolved(R"~({"version":4})~"));
}

// A ledger row the page wrote with its own SQL and that does not read as text.
TEST_F(StoreMigrationStatus, UnreadableRow) {
  ASSERT_EQ(call("db_initialize"), resolved("true"));
  record(1, "one");
  sqlite3_shell(m_file, "INSERT INTO migrations VALUES (2, x'00', 'now');");
  const std::string text = "读取迁移数据失败: Invalid column type Blob at index: 1, name: name";
  EXPECT_EQ(call("db_get_applied_migrations"), rejected(text));
  EXPECT_EQ(call("db_get_migration_status"), rejected(text));
}

}  // namespace
}  // namespace velqo::store::test
