#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <set>

#include "store/app_database.hpp"
#include "store/file_ops.hpp"
#include "store_fixture.hpp"

namespace velqo::store::test {
namespace {

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// The working folder of the test process, changed for one test.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const fs::path& folder) : m_saved(fs::current_path()) {
    fs::current_path(folder);
  }
  ~ScopedWorkingFolder() {
    std::error_code ignored;
    fs::current_path(m_saved, ignored);
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  fs::path m_saved;
};

using StoreOpen = StoreFixture;

TEST_F(StoreOpen, PathFollowsTheDataHome) {
  EXPECT_EQ(app_database_path(), (temp() / "data" / "Velqo" / "Velqo.db").string());
  m_env.unset("XDG_DATA_HOME");
  EXPECT_EQ(app_database_path(), (temp() / "home" / ".local/share/Velqo/Velqo.db").string());
  m_env.set("XDG_DATA_HOME", (temp() / "d\xFF").string());
  EXPECT_EQ(app_database_path(), "velqo.db");
}

TEST_F(StoreOpen, FirstOpenMakesTheFolderAndOnlyTheSettingsTable) {
  const fs::path file = app_database_path();
  ASSERT_FALSE(fs::exists(file.parent_path()));
  open_store(file);
  ASSERT_TRUE(fs::is_regular_file(file));

  const std::string settings = "CREATE TABLE IF NOT EXISTS settings (\n" + std::string(16, ' ') +
                               "key TEXT PRIMARY KEY,\n" + std::string(16, ' ') +
                               "value TEXT NOT NULL\n" + std::string(12, ' ') + ")";
  ASSERT_EQ(settings.size(), 125u);
  EXPECT_EQ(kSettingsTable, settings);
  // SQLite keeps the statement from the table's name on, behind its own "CREATE TABLE ".
  EXPECT_EQ(sqlite3_shell(file, "SELECT sql FROM sqlite_master WHERE type = 'table';"),
            "CREATE TABLE " +
                settings.substr(std::string_view("CREATE TABLE IF NOT EXISTS ").size()) + "\n");
  EXPECT_EQ(sqlite3_shell(file, "SELECT type, name FROM sqlite_master ORDER BY name;"),
            "table|settings\nindex|sqlite_autoindex_settings_1\n");
  EXPECT_EQ(sqlite3_shell(file, "SELECT count(*) FROM settings;"), "0\n");
}

TEST_F(StoreOpen, ReopeningKeepsThePagesData) {
  const fs::path file = open_default_store();
  ASSERT_EQ(
      is_resolved(call("db_execute", R"~({"sql":"CREATE TABLE notes (body TEXT)","params":[]})~")),
      true);
  ASSERT_TRUE(is_resolved(
      call("db_execute", R"~({"sql":"INSERT INTO notes VALUES (?)","params":["留"]})~")));
  m_state.db().replace(nullptr);
  open_store(file);
  EXPECT_EQ(call("db_query", R"~({"sql":"SELECT body FROM notes","params":[]})~"),
            resolved(R"~([{"body":"留"}])~"));
  EXPECT_EQ(sqlite3_shell(file, "SELECT count(*) FROM sqlite_master WHERE type = 'table';"), "2\n");
}

TEST_F(StoreOpen, OpenSettings) {
  open_default_store();
  const std::vector<std::pair<std::string, platform::CallAnswer>> cases = {
      {"PRAGMA busy_timeout", resolved(R"~([{"timeout":5000}])~")},
      // No pragma of the program's own: the default journal.
      {"PRAGMA journal_mode", resolved(R"~([{"journal_mode":"delete"}])~")},
      {"SELECT load_extension('/nonexistent/extension')",
       rejected("读取行数据失败: not authorized")},
  };
  for (const auto& [sql, answer] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(call("db_query", R"~({"sql":")~" + sql + R"~(","params":[]})~"), answer);
  }

  // URI file names are accepted.
  const fs::path file = temp() / "uri.db";
  auto opened = open_app_database("file:" + file.string() + "?mode=rwc");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(sqlite3_shell(file, "SELECT name FROM sqlite_master WHERE type = 'table';"),
            "settings\n");
}

TEST_F(StoreOpen, FailureTexts) {
  write_file(temp() / "garbage.db", std::string(4096, 'x'));
  write_file(temp() / "plain", "a file, not a folder");
  const std::string below_file = (temp() / "plain" / "x.db").string();
  const std::string with_nul = (temp() / "a").string() + std::string(1, '\0') + "b/x.db";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(temp() / "garbage.db").string(), "file is not a database"},
      {below_file, "unable to open database file: " + below_file},
      {(temp() / "\xFF.db").string(), "Invalid path: " + (temp() / "\xEF\xBF\xBD.db").string()},
      {with_nul, "nul byte found in provided data at position: " +
                     std::to_string(temp().string().size() + 2)},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(text);
    auto opened = open_app_database(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), text);
  }
  // Nothing was made for the path cut at its NUL.
  EXPECT_FALSE(fs::exists(temp() / "a"));
}

// A "file:" URI is a URI: the folders made are those of the file it names, never a folder
// called "file:" in the working folder.
TEST_F(StoreOpen, FileUrisMakeTheFoldersOfTheirFile) {
  const fs::path work = temp() / "work";
  fs::create_directories(work);
  const ScopedWorkingFolder in_work(work);
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"file:" + (temp() / "made" / "uri.db").string() + "?mode=rwc", temp() / "made" / "uri.db"},
      {"file://localhost" + (temp() / "local" / "host.db").string(), temp() / "local" / "host.db"},
      {"file:" + (temp() / "a%20b" / "c.db").string() + "#part", temp() / "a b" / "c.db"},
      {"file:relative/here.db", work / "relative" / "here.db"},
  };
  for (const auto& [uri, file] : cases) {
    SCOPED_TRACE(uri);
    auto opened = open_app_database(uri);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(fs::is_regular_file(file));
  }
  // Nothing else was made; an in-memory database makes no folder at all.
  ASSERT_TRUE(open_app_database("file:" + (temp() / "memory" / "m.db").string() + "?mode=memory"));
  EXPECT_FALSE(fs::exists(temp() / "memory"));
  EXPECT_EQ(names_in(work), (std::set<std::string>{"relative"}));
}

// The copies that an interrupted restore leaves beside the store file go when the store opens
// at start-up; files of other names stay, and a store that such a restore had moved aside
// comes back when nothing took its place.
TEST_F(StoreOpen, LeftoversOfAnInterruptedRestoreGo) {
  const fs::path file = app_database_path();
  const fs::path folder = file.parent_path();
  fs::create_directories(folder);
  const auto temporary = [&](const fs::path& beside) {
    auto made = files::create_temp_beside(beside);
    EXPECT_TRUE(made) << made.error();
    return made ? made->path : fs::path();
  };
  const fs::path copy = temporary(file);
  write_file(copy, std::string(1 << 16, 'c'));
  write_file(copy.string() + "-journal", "j");
  const fs::path stash = temporary(file.string() + ".previous");
  const std::set<std::string> others = {"Velqo.db.backup", "Velqo.db.tmp-abc",
                                        "Velqo.db.tmp-abc12!", "other.db.tmp-abc123",
                                        "notes.txt-wal"};
  for (const std::string& name : others) write_file(folder / name, "mine");
  fs::create_directories(folder / "Velqo.db.tmp-dir123");

  open_store(file);
  std::set<std::string> expected = others;
  expected.insert({"Velqo.db", "Velqo.db.tmp-dir123"});
  EXPECT_EQ(names_in(folder), expected);
  for (const std::string& name : others) EXPECT_EQ(read_file(folder / name), "mine");

  // A restore stopped after it moved the old store aside and before the new one took its
  // place: the old store comes back instead of a new, empty one.
  m_state.db().replace(nullptr);
  sqlite3_shell(file, "CREATE TABLE notes (v);");
  const fs::path moved = temporary(file.string() + ".previous");
  fs::rename(file, moved);
  open_store(file);
  EXPECT_EQ(sqlite3_shell(file, "SELECT name FROM sqlite_master WHERE name = 'notes';"), "notes\n");
  EXPECT_FALSE(fs::exists(moved));
}

// A store file that does not open leaves the slot empty; every command gives its not-open
// answer and argument errors still come first.
TEST_F(StoreOpen, NotOpenAnswers) {
  const fs::path file = app_database_path();
  fs::create_directories(file.parent_path());
  write_file(file, std::string(1024, 'z'));
  ASSERT_FALSE(open_app_database(file.string()));

  const std::string dir = core::json::quote((temp() / "page").string());
  const platform::CallAnswer not_open = rejected("数据库未初始化");
  const platform::CallAnswer not_open_result = resolved(
      R"~({"success":false,"initial_version":0,"final_version":0,"applied_migrations":0,"error":"数据库未初始化"})~");
  const std::vector<std::tuple<std::string, std::string, platform::CallAnswer>> cases = {
      {"db_query", R"~({"sql":"SELECT 1","params":[]})~", not_open},
      {"db_execute", R"~({"sql":"SELECT 1","params":[]})~", not_open},
      {"db_transaction", R"~({"params":{"statements":[]}})~", not_open},
      {"db_check_connection", "{}", resolved("false")},
      {"db_backup", R"~({"appDataDir":)~" + dir + "}", not_open},
      {"db_execute_migration", R"~({"migration":{"version":1,"name":"a"}})~", not_open},
      {"db_execute_rollback", R"~({"migration":{"version":1,"name":"a"}})~", not_open},
      {"db_initialize", "{}", resolved("false")},
      {"db_exists", "{}", resolved("false")},
      {"db_get_version", "{}", resolved(R"~({"version":0})~")},
      {"db_get_applied_migrations", "{}", not_open},
      {"db_get_migration_status", "{}", not_open},
      {"db_migrate", "{}", not_open_result},
      {"db_rollback", R"~({"targetVersion":3})~", not_open_result},
      {"db_query", R"~({"sql":"SELECT 1"})~",
       rejected("invalid args `params` for command `db_query`: command db_query missing required "
                "key params")},
  };
  for (const auto& [command, args, answer] : cases) {
    SCOPED_TRACE(command + " " + args);
    EXPECT_EQ(call(command, args), answer);
  }
  EXPECT_FALSE(fs::exists(temp() / "page"));
}

// The slot lock is held from the start of a command to its answer, so a command waits while
// someone else holds it.
TEST_F(StoreOpen, CommandsWaitForTheSlot) {
  open_default_store();
  std::future<platform::CallAnswer> waiting;
  {
    const auto guard = slot().lock();
    waiting = m_shell.call("db_query", R"~({"sql":"SELECT 1 AS one","params":[]})~");
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  }
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiting.get().json, R"~([{"one":1}])~");

  // Calls sent together all answer, each with its own rows.
  std::vector<std::future<platform::CallAnswer>> calls;
  for (int i = 0; i < 8; ++i) {
    calls.push_back(m_shell.call(
        "db_query",
        R"~({"sql":"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2000))~"
        R"~( SELECT count(*) + ? AS n FROM c","params":[)~" +
            std::to_string(i) + "]}"));
  }
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(calls[i].wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(calls[i].get().json, "[{\"n\":" + std::to_string(2000 + i) + "}]");
  }
}

// A transaction the page begins itself stays open on the one connection across commands.
TEST_F(StoreOpen, PagesOwnTransactionSpansCommands) {
  const fs::path file = open_default_store();
  ASSERT_TRUE(is_resolved(call("db_execute", R"~({"sql":"CREATE TABLE t (v)","params":[]})~")));
  ASSERT_EQ(call("db_execute", R"~({"sql":"BEGIN","params":[]})~"),
            resolved(R"~({"changes":0,"lastInsertId":0})~"));
  ASSERT_TRUE(
      is_resolved(call("db_execute", R"~({"sql":"INSERT INTO t VALUES (1)","params":[]})~")));

  EXPECT_EQ(call("db_query", R"~({"sql":"SELECT count(*) AS n FROM t","params":[]})~"),
            resolved(R"~([{"n":1}])~"));
  EXPECT_EQ(sqlite3_shell(file, "SELECT count(*) FROM t;"), "0\n");
  EXPECT_EQ(call("db_transaction", R"~({"params":{"statements":[]}})~"),
            rejected("创建事务失败: cannot start a transaction within a transaction"));

  ASSERT_TRUE(is_resolved(call("db_execute", R"~({"sql":"COMMIT","params":[]})~")));
  EXPECT_EQ(sqlite3_shell(file, "SELECT count(*) FROM t;"), "1\n");
}

}  // namespace
}  // namespace velqo::store::test
