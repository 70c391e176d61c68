// Reading, writing and showing the connection settings.
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "dbconn/config.hpp"
#include "dbconn_fixture.hpp"

namespace velqo::dbconn::test {
namespace {

struct ReadCase {
  const char* text;
  const char* error;  // nullptr: it reads
};

std::string read_error(std::string_view text) {
  auto parsed = core::json::parse(text);
  if (!parsed) return "parse: " + parsed.error().describe();
  auto config = core::json::read<DatabaseConfig>(*parsed);
  return config ? std::string() : config.error().message;
}

TEST(DbconnConfig, ReadsAndRefusesAsTheReaderSays) {
  const ReadCase cases[] = {
      {R"({"type":"sqlite"})", nullptr},
      {R"({"type":{"postgresql":null}})", nullptr},
      {R"({"type":"sqlite","sqlite":null})", nullptr},
      {R"(["sqlite",{"path":"a.db"},null,null])", nullptr},
      {R"({"type":"mysql","mysql":{"host":"h","user":"u","password":"","database":"d",
           "port":65535}})",
       nullptr},
      {R"({"type":"mysql","mysql":{"host":"h","user":"u","password":"p","database":"d",
           "extra":[1,{"x":2}]}})",
       nullptr},
      {R"({"type":"Sqlite"})",
       "unknown variant `Sqlite`, expected one of `sqlite`, `mysql`, `postgresql`"},
      {R"({"type":{}})", "invalid value: map, expected map with a single key"},
      {R"({"type":{"mysql":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"type":null})", "invalid type: null, expected string or map"},
      {R"({})", "missing field `type`"},
      {R"(["sqlite"])", "invalid length 1, expected struct DatabaseConfig with 4 elements"},
      {R"(["sqlite",null,null,null,null])", "invalid length 5, expected fewer elements in array"},
      {R"("sqlite")", "invalid type: string \"sqlite\", expected struct DatabaseConfig"},
      {R"({"type":"mysql","mysql":{"host":"h","user":"u","database":"d"}})",
       "missing field `password`"},
      {R"({"type":"mysql","mysql":{"password":"p","database":"d"}})", "missing field `host`"},
      {R"({"type":"mysql","mysql":{"host":"h","user":"u","password":"p","database":"d",
           "port":65536}})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"type":"mysql","mysql":{"host":"h","user":"u","password":"p","database":"d",
           "port":-1}})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"type":"mysql","mysql":{"host":"h","user":"u","password":"p","database":"d",
           "port":3306.0}})",
       "invalid type: floating point `3306.0`, expected u16"},
      {R"({"type":"mysql","mysql":{"host":"h","user":"u","password":"p","database":"d",
           "port":"3306"}})",
       "invalid type: string \"3306\", expected u16"},
      // The first bad member in key order decides: "host" before "port", "mysql" before "type".
      {R"({"type":"mysql","mysql":{"port":"x","host":1}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"nope","mysql":{"host":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"postgresql","postgresql":{"host":"h","user":"u","password":"p",
           "database":"d","max":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"sqlite","sqlite":{"readonly":"yes"}})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"sqlite","sqlite":["a.db",null,null,null]})",
       "invalid length 4, expected struct SqliteConfig with 5 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error ? c.error : "") << c.text;
  }
}

TEST(DbconnConfig, KeepsTheLastOfARepeatedKeyAndSkipsOtherSpellings) {
  auto parsed = core::json::parse(
      R"({"type":"sqlite","sqlite":{"path":"a","path":"b","file_must_exist":true,
          "fileMustExist":false}})");
  ASSERT_TRUE(parsed);
  auto config = core::json::read<DatabaseConfig>(*parsed);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->sqlite->path, "b");
  EXPECT_EQ(config->sqlite->file_must_exist, false);
}

TEST(DbconnConfig, WritesEveryMemberWithoutThePasswordOrDefaults) {
  auto parsed = core::json::parse(
      R"({"type":"mysql","mysql":{"host":"h","user":"u","password":"s3cret","database":"d"},
          "sqlite":{"path":"x.db","timeout":5}})");
  ASSERT_TRUE(parsed);
  auto config = core::json::read<DatabaseConfig>(*parsed);
  ASSERT_TRUE(config);
  core::json::Writer w;
  write_config(w, *config);
  EXPECT_EQ(w.str(),
            R"({"type":"mysql","sqlite":{"path":"x.db","readonly":null,"verbose":null,)"
            R"("fileMustExist":null,"timeout":5},"mysql":{"host":"h","port":null,"user":"u",)"
            R"("database":"d","ssl":null,"connectionLimit":null,"acquireTimeout":null,)"
            R"("timeout":null},"postgresql":null})");
  EXPECT_EQ(debug_text(*config),
            R"(DatabaseConfig { db_type: Mysql, sqlite: Some(SqliteConfig { path: Some("x.db"), )"
            R"(readonly: None, verbose: None, file_must_exist: None, timeout: Some(5) }), )"
            R"(mysql: Some(MysqlConfig { host: "h", port: None, user: "u", database: "d", )"
            R"(ssl: None, connection_limit: None, acquire_timeout: None, timeout: None }), )"
            R"(postgresql: None })");
}

class DbconnArguments : public DbconnFixture {};

TEST_F(DbconnArguments, RefusesUnreadableArgumentsBeforeTheCommandRuns) {
  struct Case {
    const char* command;
    const char* args;
    const char* rejection;
  };
  const Case cases[] = {
      {"db_universal_create_connection", R"({"connectionId":"a","connectionConfig":{"type":"X"}})",
       "invalid args `connectionConfig` for command `db_universal_create_connection`: unknown "
       "variant `X`, expected one of `sqlite`, `mysql`, `postgresql`"},
      {"db_universal_create_connection", R"({"connectionId":"a"})",
       "invalid args `connectionConfig` for command `db_universal_create_connection`: command "
       "db_universal_create_connection missing required key connectionConfig"},
      {"db_universal_set_default_connection", R"({"connectionId":null})",
       "invalid args `connectionId` for command `db_universal_set_default_connection`: invalid "
       "type: null, expected a string"},
      {"db_universal_query", R"({"sql":"select 1","params":{"a":1}})",
       "invalid args `params` for command `db_universal_query`: invalid type: map, expected a "
       "sequence"},
      {"db_universal_query", R"({"sql":"select 1","connectionId":5})",
       "invalid args `connectionId` for command `db_universal_query`: invalid type: integer `5`, "
       "expected a string"},
      {"db_universal_transaction", R"({"shellOperations":[["select 1",null],["select 2"]]})",
       "invalid args `shellOperations` for command `db_universal_transaction`: invalid length 1, "
       "expected tuple struct QueryOperation with 2 elements"},
      {"db_universal_transaction", R"({"shellOperations":[["select 1",null,3]]})",
       "invalid args `shellOperations` for command `db_universal_transaction`: invalid length 3, "
       "expected fewer elements in array"},
      {"db_universal_transaction", R"({"shellOperations":[["select 1",{}]]})",
       "invalid args `shellOperations` for command `db_universal_transaction`: invalid type: map, "
       "expected a sequence"},
      {"db_universal_transaction", R"({"shellOperations":[{"sql":"select 1"}]})",
       "invalid args `shellOperations` for command `db_universal_transaction`: invalid type: map, "
       "expected tuple struct QueryOperation"},
      {"db_universal_execute_batch", R"({"statements":["select 1",2]})",
       "invalid args `statements` for command `db_universal_execute_batch`: invalid type: integer "
       "`2`, expected a string"},
      {"db_universal_get_table_schema", R"({"connectionId":"a"})",
       "invalid args `tableName` for command `db_universal_get_table_schema`: command "
       "db_universal_get_table_schema missing required key tableName"},
      {"db_universal_test_connection", "{}",
       "invalid args `connectionId` for command `db_universal_test_connection`: command "
       "db_universal_test_connection missing required key connectionId"},
      {"db_universal_close_connection", R"({"connectionId":null})",
       "invalid args `connectionId` for command `db_universal_close_connection`: invalid type: "
       "null, expected a string"},
  };
  data("db_universal_set_default_connection", {{"connectionId", "a"}});
  for (const auto& c : cases)
    EXPECT_EQ(call(c.command, std::string_view(c.args)), rejected(c.rejection)) << c.args;
}

}  // namespace
}  // namespace velqo::dbconn::test
