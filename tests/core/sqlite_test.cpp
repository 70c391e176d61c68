// The SQLite layer against a real database file: opening, the failure texts the commands show,
// and the confinement of a connection to its own file.
#include "core/sqlite.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace velqo::core::sqlite {
namespace {

namespace fs = std::filesystem;

class SqliteTest : public testing::Test {
 protected:
  void SetUp() override {
    m_folder = m_temp.path();
    auto opened = open((m_folder / "main.db").c_str(),
                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    ASSERT_TRUE(opened) << opened.error().message;
    m_db = std::move(*opened);
  }

  test::TempDir m_temp;
  fs::path m_folder;
  Connection m_db;  // closed before the folder goes
};

TEST_F(SqliteTest, AFileThatCannotBeOpenedGivesTheCodeAndItsText) {
  const auto missing =
      open((m_folder / "no" / "such.db").c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code & 0xFF, SQLITE_CANTOPEN);
  EXPECT_EQ(missing.error().message, "unable to open database file");
}

TEST_F(SqliteTest, StatementsRunAndFailWithTheCommandsTexts) {
  sqlite3* db = m_db.get();
  ASSERT_TRUE(
      execute_batch(db, "CREATE TABLE t (n INTEGER, s TEXT); INSERT INTO t VALUES (1, 'a');"));
  const SqlValue two[] = {std::int64_t{2}, std::string("b")};
  ASSERT_TRUE(execute(db, "INSERT INTO t VALUES (?, ?)", two));
  EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM t"), 2);
  EXPECT_EQ(query_has_row(db, "SELECT 1 FROM t WHERE s = 'z'"), false);

  struct Case {
    std::string sql;
    std::vector<SqlValue> values;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"SELEC 1", {}, "near \"SELEC\": syntax error in SELEC 1 at offset 0"},
      {"INSERT INTO t VALUES (?, ?)",
       {std::int64_t{1}},
       "Wrong number of parameters passed to query. Got 1, needed 2"},
      {"SELECT n FROM t", {}, "Execute returned results - did you mean to call query?"},
      {"INSERT INTO nowhere VALUES (1)", {}, "no such table: nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto ran = execute(db, c.sql, c.values);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), c.error);
  }
}

TEST_F(SqliteTest, AConfinedConnectionReachesNoOtherFile) {
  sqlite3* db = m_db.get();
  confine_to_own_file(db);
  const std::string other = (m_folder / "other.db").string();
  struct Case {
    std::string sql;
    std::string error;
  };
  // ATTACH and DETACH are refused as they compile; VACUUM INTO attaches its target as it runs.
  const std::vector<Case> cases = {
      {"ATTACH DATABASE '" + other + "' AS o", "not authorized"},
      {"ATTACH ':memory:' AS m", "not authorized"},
      {"DETACH o", "not authorized"},
      {"VACUUM INTO '" + other + "'", "authorization denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto ran = execute(db, c.sql);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(other));
  // Work on the own file goes on, a plain VACUUM included.
  EXPECT_TRUE(execute_batch(db, "CREATE TABLE k (v); INSERT INTO k VALUES (1); VACUUM;"));
  EXPECT_EQ(query_integer(db, "SELECT v FROM k"), 1);
}

}  // namespace
}  // namespace velqo::core::sqlite
