// The SQL plugin on real SQLite files: loading by "sqlite:<file>" inside its folder or the
// file-system scope, values bound as parameters, the answers of execute and select, no reach
// into other files, and closing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/path_pattern.hpp"
#include "core/process.hpp"
#include "plugin_fixture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SqlTest : public PluginFixture {
 protected:
  SqlTest() {
    root = config::resolved_path(dir.path());
    env.set("HOME", (root / "home").string());
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    fs::create_directories(root / "home");
  }

  platform::CallAnswer sql(const std::string& command, const json& args) {
    return call("plugin:sql|" + command, args.dump());
  }
  platform::CallAnswer load(const std::string& db) { return sql("load", {{"db", db}}); }
  platform::CallAnswer execute(const std::string& db, const std::string& query,
                               const json& values = json::array()) {
    return sql("execute", {{"db", db}, {"query", query}, {"values", values}});
  }
  platform::CallAnswer select(const std::string& db, const std::string& query,
                              const json& values = json::array()) {
    return sql("select", {{"db", db}, {"query", query}, {"values", values}});
  }

  TempDir dir;
  ScopedEnv env;
  fs::path root;
};

TEST_F(SqlTest, RelativeFileLiesInTheConfigFolderAndHoldsTheRows) {
  const std::string db = "sqlite:notes.db";
  EXPECT_EQ(load(db), resolved(R"("sqlite:notes.db")"));
  const fs::path file = dir.path() / "config" / context.config.identifier / "notes.db";
  EXPECT_TRUE(fs::is_regular_file(file)) << file;

  EXPECT_EQ(execute(db,
                    "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT, score REAL, "
                    "data BLOB, extra)"),
            resolved("[0,0]"));
  EXPECT_EQ(execute(db, "INSERT INTO notes (body, score, data, extra) VALUES ($1, $2, $3, $4)",
                    {"你好 sql", 2.5, {0, 1, 255}, nullptr}),
            resolved("[1,1]"));
  EXPECT_EQ(execute(db, "INSERT INTO notes (id, body, score, extra) VALUES (?, ?, ?, ?)",
                    {40, "second", -7, true}),
            resolved("[1,40]"));

  // The REAL column holds -7 as a real number.
  EXPECT_EQ(select(db, "SELECT id, body, score, data, extra FROM notes ORDER BY id"),
            resolved(R"([{"id":1,"body":"你好 sql","score":2.5,"data":[0,1,255],"extra":null},)"
                     R"({"id":40,"body":"second","score":-7.0,"data":null,"extra":1}])"));

  // Another program sees the same rows in the same file.
  core::process::Options options;
  options.stdout_mode = core::process::Stdio::pipe;
  options.stderr_mode = core::process::Stdio::pipe;
  auto child = core::process::spawn(
      {"sqlite3", file.string(), "SELECT id || ':' || body FROM notes;"}, options);
  ASSERT_TRUE(child) << child.error().text();
  auto output = child->wait_with_output();
  ASSERT_TRUE(output && output->status.success()) << (output ? output->err : "");
  EXPECT_EQ(output->out, "1:你好 sql\n40:second\n");
}

TEST_F(SqlTest, ValuesAreBoundNeverPastedIntoTheQuery) {
  const fs::path file = root / "home" / "bound.db";
  const std::string db = "sqlite:" + file.string();
  EXPECT_EQ(load(db), resolved(json(db).dump()));
  EXPECT_TRUE(fs::is_regular_file(file));
  ASSERT_EQ(execute(db, "CREATE TABLE t (v)"), resolved("[0,0]"));
  const std::string hostile = "x'); DROP TABLE t; --";
  EXPECT_EQ(execute(db, "INSERT INTO t VALUES (?)", {hostile}), resolved("[1,1]"));
  EXPECT_EQ(select(db, "SELECT v FROM t"), resolved(json::array({{{"v", hostile}}}).dump()));

  // Numbered parameters name their value, whatever their order in the text; objects and arrays
  // other than bytes are bound as their JSON text.
  EXPECT_EQ(select(db, "SELECT $2 AS b, $1 AS a, ?3 AS c", {"one", "two", {{"k", {1, "x"}}}}),
            resolved(R"([{"b":"two","a":"one","c":"{\"k\":[1,\"x\"]}"}])"));
  EXPECT_EQ(select(db, "SELECT ? AS a, ? AS b", {1}),
            rejected("the query needs a value for parameter 2 but 1 values were given"));
}

TEST_F(SqlTest, ExecuteCountsTheRowsOfEveryStatement) {
  const std::string db = "sqlite:count.db";
  ASSERT_EQ(load(db), resolved(R"("sqlite:count.db")"));
  EXPECT_EQ(execute(db,
                    "CREATE TABLE c (n INTEGER); INSERT INTO c VALUES (1), (2), (3); "
                    "INSERT INTO c VALUES (?);",
                    {4}),
            resolved("[4,4]"));
  // A schema statement after the inserts changes no rows.
  EXPECT_EQ(execute(db, "CREATE INDEX c_n ON c (n)"), resolved("[0,4]"));
  EXPECT_EQ(execute(db, "UPDATE c SET n = n * 10 WHERE n > 1; DELETE FROM c WHERE n = 1 -- done"),
            resolved("[4,4]"));
  EXPECT_EQ(select(db, "SELECT sum(n) AS s FROM c"), resolved(R"([{"s":90}])"));
}

TEST_F(SqlTest, FailuresAnswerClearTexts) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  ASSERT_EQ(load("sqlite:errors.db"), resolved(R"("sqlite:errors.db")"));
  const std::vector<Case> cases = {
      {"load",
       {{"db", "mysql://user@localhost/app"}},
       "the mysql driver is not supported: only sqlite: databases can be loaded"},
      {"load",
       {{"db", "postgres://localhost/app"}},
       "the postgres driver is not supported: only sqlite: databases can be loaded"},
      {"load", {{"db", "app.db"}}, "invalid database text app.db: expected sqlite:<file>"},
      {"load", {{"db", "sqlite:"}}, "invalid database text sqlite:: the file name is missing"},
      {"execute",
       {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}},
       "database sqlite:other.db is not loaded"},
      {"select",
       {{"db", "sqlite:errors.db"}, {"query", "SELECT * FROM missing"}},
       "no such table: missing"},
      {"execute", {{"db", "sqlite:errors.db"}, {"query", "CREATE TABLE"}}, "incomplete input"},
      {"select",
       {{"db", "sqlite:errors.db"}, {"query", "  -- nothing"}},
       "the query holds no statement"},
      {"select",
       {{"db", "sqlite:errors.db"}},
       "invalid args `query` for command `plugin:sql|select`: command plugin:sql|select missing "
       "required key query"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(sql(c.command, c.args), rejected(c.error));
  }
}

// A database file lies inside the plugin's folder or in reach of the file-system scope: an
// absolute path elsewhere, a "..", or a link out of the folder is refused and nothing is made.
TEST_F(SqlTest, FilesOutsideTheFolderAndTheScopeAreRefused) {
  const fs::path folder = root / "config" / context.config.identifier;
  fs::create_directories(folder);
  fs::create_directories(root / "outside");
  fs::create_symlink(root / "outside", folder / "link");
  const fs::path granted = root / "outside" / "granted.db";
  ASSERT_TRUE(shell.allow_file_in_fs_scope(granted));

  const std::vector<std::pair<std::string, fs::path>> opened = {
      {"sqlite:inner.db", folder / "inner.db"},
      {"sqlite:nested/deeper.db", folder / "nested" / "deeper.db"},
      {"sqlite:nested/../back.db", folder / "back.db"},
      {"sqlite:" + (folder / "absolute.db").string(), folder / "absolute.db"},
      {"sqlite:" + (root / "home" / "in-home.db").string(), root / "home" / "in-home.db"},
      {"sqlite:../../home/relative-home.db", root / "home" / "relative-home.db"},
      {"sqlite:" + granted.string(), granted},
  };
  for (const auto& [db, file] : opened) {
    SCOPED_TRACE(db);
    EXPECT_EQ(load(db), resolved(json(db).dump()));
    EXPECT_TRUE(fs::is_regular_file(file));
  }

  const std::vector<std::string> refused = {
      "sqlite:" + (root / "outside" / "other.db").string(),
      "sqlite:" + (root / "outside" / "sub" / "other.db").string(),
      "sqlite:../../..",
      "sqlite:../../outside/escape.db",
      "sqlite:../sibling.db",
      "sqlite:link/linked.db",
      "sqlite:" + (root / "home" / ".hidden.db").string(),
      "sqlite:" + (root / "home" / "deeper" / "x.db").string(),
  };
  for (const std::string& db : refused) {
    SCOPED_TRACE(db);
    EXPECT_EQ(load(db), rejected("forbidden path: " + db.substr(7)));
    EXPECT_EQ(select(db, "SELECT 1"), rejected("database " + db + " is not loaded"));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "outside"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(root / "config" / "sibling.db"));
  EXPECT_FALSE(fs::exists(root / "home" / "deeper"));
}

// No statement reaches another file: ATTACH, DETACH and VACUUM INTO are refused, however the
// file is named; a plain VACUUM runs.
TEST_F(SqlTest, NoStatementReachesAnotherFile) {
  const fs::path other = root / "outside" / "other.db";
  fs::create_directories(other.parent_path());
  const fs::path copy = root / "home" / "copy.db";
  const std::string db = "sqlite:own.db";
  ASSERT_EQ(load(db), resolved(json(db).dump()));
  ASSERT_EQ(execute(db, "CREATE TABLE t (v); INSERT INTO t VALUES (1)"), resolved("[1,1]"));

  struct Case {
    std::string query;
    json values;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ATTACH DATABASE '" + other.string() + "' AS o", json::array(), "not authorized"},
      {"ATTACH ? AS o", {other.string()}, "not authorized"},
      {"ATTACH '" + other.string() + "' || '' AS o", json::array(), "not authorized"},
      {"DETACH o", json::array(), "not authorized"},
      {"VACUUM INTO '" + copy.string() + "'", json::array(), "authorization denied"},
      {"VACUUM INTO ?", {copy.string()}, "authorization denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(execute(db, c.query, c.values), rejected(c.error));
    EXPECT_EQ(select(db, c.query, c.values), rejected(c.error));
  }
  EXPECT_FALSE(fs::exists(other));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(select(db, "SELECT count(*) AS n FROM pragma_database_list"), resolved(R"([{"n":1}])"));
  EXPECT_EQ(execute(db, "VACUUM"), resolved("[0,1]"));
  EXPECT_EQ(select(db, "SELECT v FROM t"), resolved(R"([{"v":1}])"));
}

TEST_F(SqlTest, CloseOneOrAll) {
  for (const char* name : {"sqlite:a.db", "sqlite:b.db", "sqlite:c.db"})
    ASSERT_EQ(load(name).outcome, platform::Outcome::resolve);
  ASSERT_EQ(execute("sqlite:a.db", "CREATE TABLE k (v); INSERT INTO k VALUES (9)"),
            resolved("[1,1]"));
  EXPECT_EQ(sql("close", {{"db", "sqlite:a.db"}}), resolved("true"));
  EXPECT_EQ(select("sqlite:a.db", "SELECT v FROM k"),
            rejected("database sqlite:a.db is not loaded"));
  EXPECT_EQ(sql("close", {{"db", "sqlite:a.db"}}), rejected("database sqlite:a.db is not loaded"));
  EXPECT_EQ(select("sqlite:b.db", "SELECT 2 AS two"), resolved(R"([{"two":2}])"));

  EXPECT_EQ(sql("close", json::object()), resolved("true"));
  for (const std::string name : {"sqlite:b.db", "sqlite:c.db"})
    EXPECT_EQ(select(name, "SELECT 1"), rejected("database " + name + " is not loaded"));
  // The rows stay in the file for the next load.
  ASSERT_EQ(load("sqlite:a.db"), resolved(R"("sqlite:a.db")"));
  EXPECT_EQ(select("sqlite:a.db", "SELECT v FROM k"), resolved(R"([{"v":9}])"));
}

}  // namespace
}  // namespace velqo::test
