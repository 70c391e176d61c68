#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json.hpp"
#include "store/file_ops.hpp"
#include "store_fixture.hpp"

namespace velqo::store::test {
namespace {

using std::chrono::hours;

class StoreBackup : public StoreFixture {
 protected:
  StoreBackup() : m_store(app_database_path()), m_dir(m_store.parent_path()) {}

  static std::string args(const fs::path& dir) {
    return R"~({"appDataDir":)~" + core::json::quote(dir.string()) + "}";
  }
  static std::string args(const fs::path& dir, const std::string& backup) {
    return R"~({"appDataDir":)~" + core::json::quote(dir.string()) + R"~(,"backupPath":)~" +
           core::json::quote(backup) + "}";
  }
  platform::CallAnswer execute(std::string_view sql) {
    return call("db_execute", R"~({"sql":)~" + core::json::quote(sql) + R"~(,"params":[]})~");
  }
  platform::CallAnswer query(std::string_view sql) {
    return call("db_query", R"~({"sql":)~" + core::json::quote(sql) + R"~(,"params":[]})~");
  }

  // A store file made by the sqlite3 shell (the store's own table and one that says what it
  // is), as a backup holds it.
  static void make_database(const fs::path& file, std::string_view label) {
    fs::create_directories(file.parent_path());
    sqlite3_shell(file, std::string(kSettingsTable) +
                            "; CREATE TABLE label (text TEXT); INSERT INTO label VALUES ('" +
                            std::string(label) + "');");
  }
  static std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  static void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static void age(const fs::path& path, int hours_ago) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - hours(hours_ago));
  }
  static std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
  }

  // The store open with one row, which a failed restore leaves as it is.
  void open_store_with_kept_row() {
    open_store(m_store);
    ASSERT_TRUE(is_resolved(execute("CREATE TABLE label (text TEXT)")));
    ASSERT_TRUE(is_resolved(execute("INSERT INTO label VALUES ('kept')")));
  }
  void expect_kept_row() {
    EXPECT_EQ(query("SELECT text FROM label"), resolved(R"~([{"text":"kept"}])~"));
  }

  // The store with a table of committed rows and a transaction holding more, uncommitted.
  void fill_store_with_open_transaction(std::string_view journal_mode) {
    open_store(m_store);
    ASSERT_EQ(query("PRAGMA journal_mode = " + std::string(journal_mode)),
              resolved(R"~([{"journal_mode":")~" + std::string(journal_mode) + R"~("}])~"));
    ASSERT_TRUE(is_resolved(execute("CREATE TABLE t (n INTEGER, pad BLOB)")));
    ASSERT_TRUE(
        is_resolved(execute("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE "
                            "n < 200) INSERT INTO t SELECT n, randomblob(1000) FROM c")));
    ASSERT_TRUE(is_resolved(execute("BEGIN")));
    ASSERT_TRUE(
        is_resolved(execute("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE "
                            "n < 50) INSERT INTO t SELECT 1000 + n, randomblob(1000) FROM c")));
  }

  // A backup holds exactly the committed rows, and restores to a store that has them.
  void expect_consistent_backup() {
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const platform::CallAnswer answer = call("db_backup", args(m_dir));
    const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    ASSERT_TRUE(is_resolved(answer)) << answer;
    const auto parsed = core::json::parse(answer.json);
    ASSERT_TRUE(parsed && parsed->find("path") && parsed->find("path")->is_string()) << answer;
    const fs::path backup = parsed->find("path")->as_string();
    ASSERT_EQ(answer.json, R"~({"path":)~" + core::json::quote(backup.string()) + "}");
    EXPECT_EQ(backup.parent_path(), m_dir / "backups");
    const std::string name = backup.filename();
    ASSERT_THAT(name, ::testing::MatchesRegex("database_backup_[1-9][0-9]*\\.db"));
    const long long seconds = std::stoll(name.substr(16));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(fs::last_write_time(backup), fs::last_write_time(m_store));

    EXPECT_EQ(sqlite3_shell(backup, "PRAGMA quick_check; SELECT count(*), max(n) FROM t;"),
              "ok\n200|200\n");
    EXPECT_EQ(call("db_restore_backup", args(m_dir, backup.string())), resolved("true"));
    EXPECT_EQ(query("SELECT count(*) AS rows FROM t"), resolved(R"~([{"rows":200}])~"));
    EXPECT_TRUE(is_resolved(execute("BEGIN")));  // the old transaction went with the old connection
  }

  fs::path m_store;
  fs::path m_dir;
};

TEST_F(StoreBackup, DuringATransactionInWalMode) {
  fill_store_with_open_transaction("wal");
  expect_consistent_backup();
}

TEST_F(StoreBackup, DuringATransactionWithARollbackJournal) {
  fill_store_with_open_transaction("delete");
  expect_consistent_backup();
}

TEST_F(StoreBackup, OtherFoldersAreCopied) {
  open_store(m_store);
  // The store file of another folder is found whatever the case of its name.
  const fs::path other = temp() / "other";
  make_database(other / "VELQO.DB", "other");
  age(other / "VELQO.DB", 5);
  const platform::CallAnswer answer = call("db_backup", args(other));
  ASSERT_TRUE(is_resolved(answer)) << answer;
  const fs::path backup = core::json::parse(answer.json)->find("path")->as_string();
  EXPECT_EQ(fs::last_write_time(backup), fs::last_write_time(other / "VELQO.DB"));
  EXPECT_EQ(sqlite3_shell(backup, "SELECT text FROM label;"), "other\n");

  // Without a store file the folder is made and the copy fails.
  const fs::path empty = temp() / "empty";
  EXPECT_EQ(call("db_backup", args(empty)),
            rejected("复制数据库文件失败: No such file or directory (os error 2)"));
  EXPECT_TRUE(fs::is_directory(empty / "backups"));

  write_file(temp() / "plain", "not a folder");
  EXPECT_EQ(call("db_backup", args(temp() / "plain" / "x")),
            rejected("创建备份目录失败: Not a directory (os error 20)"));
}

// A backup never replaces another: one made in a second that has backups already takes the
// next free counter.
TEST_F(StoreBackup, BackupsInOneSecondAreAllKept) {
  open_store(m_store);
  ASSERT_TRUE(is_resolved(execute("CREATE TABLE label (text TEXT)")));
  ASSERT_TRUE(is_resolved(execute("INSERT INTO label VALUES ('latest')")));
  const fs::path backups = m_dir / "backups";
  // The names of this second and the next ones are taken, as by backups made just before.
  const std::int64_t start = now_seconds();
  std::set<std::string> earlier;
  for (std::int64_t second = start; second < start + 3; ++second) {
    for (const std::string suffix : {"", "_1"}) {
      const std::string name = "database_backup_" + std::to_string(second) + suffix + ".db";
      make_database(backups / name, "earlier");
      earlier.insert(name);
    }
  }

  std::set<std::string> made;
  for (int i = 0; i < 3; ++i) {
    const platform::CallAnswer answer = call("db_backup", args(m_dir));
    ASSERT_TRUE(is_resolved(answer)) << answer;
    const fs::path backup = core::json::parse(answer.json)->find("path")->as_string();
    EXPECT_THAT(backup.filename().string(),
                ::testing::MatchesRegex("database_backup_[1-9][0-9]*_[2-4]\\.db"));
    EXPECT_EQ(sqlite3_shell(backup, "SELECT text FROM label;"), "latest\n");
    made.insert(backup.filename());
  }
  EXPECT_EQ(made.size(), 3u);
  for (const std::string& name : earlier) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sqlite3_shell(backups / name, "SELECT text FROM label;"), "earlier\n");
  }
  std::set<std::string> all = earlier;
  all.insert(made.begin(), made.end());
  EXPECT_EQ(names_in(backups), all);
}

// Backups with equal times: the later one by the time and counter in its name is restored.
TEST_F(StoreBackup, EqualTimesChooseTheLaterBackup) {
  open_store(m_store);
  const fs::path backups = m_dir / "backups";
  for (const char* name :
       {"database_backup_100.db", "database_backup_100_2.db", "database_backup_99_30.db",
        "database_backup_100_10.db", "database_backup_1000.db.db", "backup.db"})
    make_database(backups / name, name);
  const auto time = fs::last_write_time(backups / "backup.db");
  for (const auto& entry : fs::directory_iterator(backups)) fs::last_write_time(entry, time);

  EXPECT_EQ(call("db_restore_backup", args(m_dir)), resolved("true"));
  EXPECT_EQ(query("SELECT text FROM label"),
            resolved(R"~([{"text":"database_backup_100_10.db"}])~"));
}

TEST_F(StoreBackup, RestoreChoosesTheNewestByModificationTime) {
  open_store(m_store);
  ASSERT_TRUE(is_resolved(execute("CREATE TABLE label (text TEXT)")));
  const fs::path backups = m_dir / "backups";
  make_database(backups / "database_backup_100.db", "newer");
  make_database(backups / "database_backup_200.db", "older");
  age(backups / "database_backup_100.db", 2);
  age(backups / "database_backup_200.db", 3);
  // Not candidates, however new.
  write_file(backups / "notes.txt", "x");
  write_file(backups / "x.DB", "x");
  // A candidate without a readable time comes last.
  fs::create_symlink(temp() / "nowhere", backups / "broken.db");

  EXPECT_EQ(call("db_restore_backup", args(m_dir)), resolved("true"));
  EXPECT_EQ(query("SELECT text FROM label"), resolved(R"~([{"text":"newer"}])~"));
  // The store's own file was replaced, not a second one made beside it.
  EXPECT_EQ(names_in(m_dir), (std::set<std::string>{"Velqo.db", "backups"}));
  EXPECT_EQ(sqlite3_shell(m_store, "SELECT text FROM label;"), "newer\n");
}

TEST_F(StoreBackup, FailedRestoresKeepTheStore) {
  open_store_with_kept_row();

  const fs::path elsewhere = temp() / "elsewhere";
  write_file(elsewhere / "garbage.db", std::string(8192, 'g'));
  fs::create_directories(elsewhere / "folder.db");
  make_database(elsewhere / "damaged.db", "damaged");
  {
    // Overwrite the schema page's cells: the file still has a valid header.
    std::fstream damaged(elsewhere / "damaged.db", std::ios::in | std::ios::out | std::ios::binary);
    damaged.seekp(100);
    damaged << std::string(3000, '\xA5');
  }
  const fs::path no_backups = temp() / "no-backups";
  fs::create_directories(no_backups);
  const fs::path empty = temp() / "empty";
  fs::create_directories(empty / "backups");
  const fs::path only_others = temp() / "only-others";
  write_file(only_others / "backups" / "notes.txt", "x");
  write_file(only_others / "backups" / "x.DB", "x");
  const fs::path file_backups = temp() / "file-backups";
  write_file(file_backups / "backups", "x");
  // A folder whose store name is taken by a folder.
  const fs::path folder_store = temp() / "folder-store";
  fs::create_directories(folder_store / "velqo.db");
  make_database(elsewhere / "valid.db", "valid");

  const std::string missing = "恢复数据库失败: No such file or directory (os error 2)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {args(m_dir, (elsewhere / "none.db").string()), missing},
      {args(m_dir, ""), missing},
      {args(m_dir, (elsewhere / "folder.db").string()),
       "恢复数据库失败: Is a directory (os error 21)"},
      {args(m_dir, (elsewhere / "garbage.db").string()),
       "重新打开数据库失败: file is not a database"},
      {args(m_dir, m_store.string()), "恢复数据库失败: Invalid argument (os error 22)"},
      {args(no_backups), "备份目录不存在"},
      {args(empty), "没有可用的备份"},
      {args(only_others), "没有可用的备份"},
      {args(file_backups), "读取备份目录失败: Not a directory (os error 20)"},
      {args(folder_store, (elsewhere / "valid.db").string()),
       "恢复数据库失败: Is a directory (os error 21)"},
  };
  for (const auto& [arguments, text] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(call("db_restore_backup", arguments), rejected(text));
    expect_kept_row();
  }
  const platform::CallAnswer damaged =
      call("db_restore_backup", args(m_dir, (elsewhere / "damaged.db").string()));
  EXPECT_FALSE(is_resolved(damaged));
  EXPECT_THAT(damaged.json, ::testing::StartsWith("\"重新打开数据库失败: "));
  expect_kept_row();

  // Nothing was left beside the store, and its file is as it was.
  EXPECT_EQ(names_in(m_dir), (std::set<std::string>{"Velqo.db"}));
  EXPECT_EQ(sqlite3_shell(m_store, "PRAGMA quick_check; SELECT text FROM label;"), "ok\nkept\n");
}

// What is no backup of the store is refused before the store is touched, whether the page
// names it or it is the newest file of the backup folder.
TEST_F(StoreBackup, RestoreRefusesWhatIsNoBackup) {
  open_store_with_kept_row();

  const fs::path candidates = temp() / "candidates";
  write_file(candidates / "empty.db", "");
  write_file(candidates / "garbage.db", std::string(8192, 'g'));
  write_file(candidates / "short.db", "SQLite format 3");
  fs::create_directories(candidates / "folder.db");
  sqlite3_shell(candidates / "other.db", "CREATE TABLE label (text TEXT);");
  // The store's table name taken by an index: opening it as the store would fail.
  sqlite3_shell(candidates / "index.db", "CREATE TABLE x (a); CREATE INDEX settings ON x (a);");
  sqlite3_shell(candidates / "view.db", "CREATE VIEW settings AS SELECT 1 AS key, 2 AS value;");

  const std::string not_a_database = "重新打开数据库失败: file is not a database";
  const std::string no_settings = "重新打开数据库失败: no such table: settings";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty.db", not_a_database}, {"garbage.db", not_a_database},
      {"short.db", not_a_database}, {"folder.db", "恢复数据库失败: Is a directory (os error 21)"},
      {"other.db", no_settings},    {"index.db", no_settings},
      {"view.db", no_settings},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call("db_restore_backup", args(m_dir, (candidates / name).string())), rejected(text));
    // The same file as the newest of the backup folder.
    const fs::path folder = temp() / ("page-" + name);
    fs::create_directories(folder / "backups");
    fs::rename(candidates / name, folder / "backups" / name);
    EXPECT_EQ(call("db_restore_backup", args(folder)), rejected(text));
    expect_kept_row();
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"backups"}));
  }
  EXPECT_EQ(names_in(m_dir), (std::set<std::string>{"Velqo.db"}));
  EXPECT_EQ(sqlite3_shell(m_store, "PRAGMA quick_check; SELECT text FROM label;"), "ok\nkept\n");
}

// A FIFO, a device or a socket is refused without being opened for reading, so the restore
// neither waits for a writer nor holds up the store commands after it.
TEST_F(StoreBackup, RestoreRefusesFilesThatAreNotRegular) {
  open_store_with_kept_row();
  const fs::path fifo = temp() / "backup.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path fifo_folder = temp() / "fifo-page";
  fs::create_directories(fifo_folder / "backups");
  ASSERT_EQ(::mkfifo((fifo_folder / "backups" / "database_backup_1.db").c_str(), 0600), 0);

  const std::vector<std::string> cases = {args(m_dir, fifo.string()), args(fifo_folder),
                                          args(m_dir, "/dev/null")};
  for (const std::string& arguments : cases) {
    SCOPED_TRACE(arguments);
    auto answer = m_shell.call("db_restore_backup", arguments);
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the restore waits for a writer";
      // Give the waiting open its writer, so that the test can end.
      for (const fs::path& pipe : {fifo, fifo_folder / "backups" / "database_backup_1.db"})
        ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
      answer.wait();
      continue;
    }
    const platform::CallAnswer got = answer.get();
    EXPECT_EQ(got, rejected("恢复数据库失败: not a regular file"));
    expect_kept_row();
  }
  EXPECT_EQ(names_in(m_dir), (std::set<std::string>{"Velqo.db"}));
}

// Copies left by an interrupted backup or restore go when the next one runs in their folder.
TEST_F(StoreBackup, LeftoversGoWithTheNextBackupOrRestore) {
  open_store(m_store);
  const fs::path page = temp() / "page";
  make_database(page / "velqo.db", "page");
  const fs::path backups = page / "backups";
  make_database(backups / "database_backup_1.db", "restored");
  const auto temporary = [](const fs::path& beside) {
    auto made = files::create_temp_beside(beside);
    EXPECT_TRUE(made) << made.error();
  };
  temporary(backups / "database_backup_5.db");
  temporary(backups / "database_backup_5_1.db");
  temporary(page / "velqo.db");
  temporary(page / "velqo.db.previous");
  write_file(backups / "notes.db.tmp-abc123", "not a backup's");

  const platform::CallAnswer backup = call("db_backup", args(page));
  ASSERT_TRUE(is_resolved(backup)) << backup;
  const std::string made =
      fs::path(core::json::parse(backup.json)->find("path")->as_string()).filename();
  EXPECT_EQ(names_in(backups),
            (std::set<std::string>{"database_backup_1.db", made, "notes.db.tmp-abc123"}));

  age(backups / made, 1);
  EXPECT_EQ(call("db_restore_backup", args(page)), resolved("true"));
  EXPECT_EQ(query("SELECT text FROM label"), resolved(R"~([{"text":"restored"}])~"));
  EXPECT_EQ(names_in(page), (std::set<std::string>{"backups", "velqo.db"}));
}

TEST_F(StoreBackup, RestoreOpensAStoreThatFailedAtStartUp) {
  write_file(m_store, std::string(4096, 'z'));
  ASSERT_FALSE(open_app_database(m_store.string()));
  ASSERT_EQ(call("db_check_connection"), resolved("false"));
  make_database(m_dir / "backups" / "database_backup_1.db", "restored");

  EXPECT_EQ(call("db_restore_backup", args(m_dir)), resolved("true"));
  EXPECT_EQ(call("db_check_connection"), resolved("true"));
  EXPECT_EQ(query("SELECT text FROM label"), resolved(R"~([{"text":"restored"}])~"));
  EXPECT_EQ(sqlite3_shell(m_store, "SELECT text FROM label;"), "restored\n");
}

TEST_F(StoreBackup, RestoreIntoAnotherFolderMovesTheStoreThere) {
  open_store(m_store);
  ASSERT_TRUE(is_resolved(execute("CREATE TABLE own (x)")));
  const fs::path other = temp() / "other";
  make_database(other / "backups" / "database_backup_1.db", "other");

  EXPECT_EQ(call("db_restore_backup", args(other)), resolved("true"));
  EXPECT_EQ(query("SELECT text FROM label"), resolved(R"~([{"text":"other"}])~"));
  EXPECT_EQ(names_in(other), (std::set<std::string>{"backups", "velqo.db"}));
  // The start-up store is left alone.
  EXPECT_EQ(sqlite3_shell(m_store, "SELECT name FROM sqlite_master WHERE name = 'own';"), "own\n");
}

}  // namespace
}  // namespace velqo::store::test
