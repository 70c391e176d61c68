#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n.hpp"
#include "app/placeholder_commands.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/json_write.hpp"

// The program's page texts and dialog options (duplicates refused, members checked in text
// order), and records shaped like its connection settings (last value kept, keys checked in
// ascending order).
namespace velqo::core::json::test_records {

// The page texts are the program's own record.
using I18nData = velqo::app::I18nData;

// The dialog options are the program's own records too.
using FileFilter = velqo::app::FileFilter;
using FileDialogOptions = velqo::app::FileDialogOptions;

enum class DatabaseType { Sqlite, Mysql, PostgreSql };

struct SqliteConfig {
  std::optional<std::string> path;
  std::optional<bool> readonly, verbose, file_must_exist;
  std::optional<std::uint64_t> timeout;
};

struct MysqlConfig {
  std::string host;
  std::optional<std::uint16_t> port;
  std::string user, password, database;
  std::optional<bool> ssl;
  std::optional<std::uint32_t> connection_limit;
  std::optional<std::uint64_t> acquire_timeout, timeout;
};

struct DatabaseConfig {
  DatabaseType db_type{};
  std::optional<SqliteConfig> sqlite;
  std::optional<MysqlConfig> mysql;
  std::optional<MysqlConfig> postgresql;  // the same shape as MySQL's settings
};

// Request options of the network commands: last value kept, members in text order.
struct FetchOptions {
  std::optional<std::string> method;
  std::optional<std::uint64_t> timeout;
};

}  // namespace velqo::core::json::test_records

namespace velqo::core::json {

namespace r = test_records;

template <>
struct EnumNames<r::DatabaseType> {
  static constexpr std::array<std::pair<std::string_view, r::DatabaseType>, 3> variants{{
      {"sqlite", r::DatabaseType::Sqlite},
      {"mysql", r::DatabaseType::Mysql},
      {"postgresql", r::DatabaseType::PostgreSql},
  }};
};

template <>
struct Record<r::SqliteConfig> {
  using T = r::SqliteConfig;
  static constexpr std::string_view name = "SqliteConfig";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields = std::make_tuple(
      field("path", &T::path), field("readonly", &T::readonly), field("verbose", &T::verbose),
      field("fileMustExist", &T::file_must_exist), field("timeout", &T::timeout));
};

template <>
struct Record<r::MysqlConfig> {
  using T = r::MysqlConfig;
  static constexpr std::string_view name = "MysqlConfig";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields =
      std::make_tuple(field("host", &T::host), field("port", &T::port), field("user", &T::user),
                      field("password", &T::password), field("database", &T::database),
                      field("ssl", &T::ssl), field("connectionLimit", &T::connection_limit),
                      field("acquireTimeout", &T::acquire_timeout), field("timeout", &T::timeout));
};

template <>
struct Record<r::DatabaseConfig> {
  using T = r::DatabaseConfig;
  static constexpr std::string_view name = "DatabaseConfig";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields =
      std::make_tuple(field("type", &T::db_type), field("sqlite", &T::sqlite),
                      field("mysql", &T::mysql), field("postgresql", &T::postgresql));
};

template <>
struct Record<r::FetchOptions> {
  using T = r::FetchOptions;
  static constexpr std::string_view name = "FetchOptions";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("method", &T::method), field("timeout", &T::timeout));
};

namespace {

template <class M>
void write_member(Writer& w, std::string_view key, const M& v);

// Writes what was read, absent members left out, so that a case can state its result as text.
template <class T>
void write_read_value(Writer& w, const T& v) {
  if constexpr (requires { Record<T>::fields; }) {
    w.begin_object();
    std::apply([&](const auto&... f) { (write_member(w, f.key, v.*(f.member)), ...); },
               Record<T>::fields);
    w.end_object();
  } else if constexpr (requires { EnumNames<T>::variants; }) {
    w.value(enum_name(v));
  } else if constexpr (requires {
                         v.front();
                         v.size();
                       }) {
    if constexpr (std::is_same_v<T, std::string>) {
      w.value(v);
    } else {
      w.begin_array();
      for (const auto& e : v) write_read_value(w, e);
      w.end_array();
    }
  } else {
    w.value(v);
  }
}

template <class M>
void write_member(Writer& w, std::string_view key, const M& v) {
  if constexpr (requires {
                  v.has_value();
                  *v;
                }) {
    if (v.has_value()) write_member(w, key, *v);
  } else {
    w.key(key);
    write_read_value(w, v);
  }
}

using Reader = std::function<std::string(const Value&, std::uint32_t&)>;

template <class T>
Reader reader() {
  return [](const Value& v, std::uint32_t& offset) -> std::string {
    auto r = read<T>(v);
    if (!r) {
      offset = r.error().offset;
      return r.error().message;
    }
    Writer w;
    write_read_value(w, *r);
    return "ok " + std::move(w).take();
  };
}

struct Case {
  std::string text;
  Reader read;
  std::string_view expected;  // "ok <what was read>" or the error message
  std::string_view at = {};   // for errors: the text up to the error's offset ends like this
};

TEST(JsonRead, RecordsTable) {
  const Reader i18n = reader<r::I18nData>();
  const Reader dialog = reader<r::FileDialogOptions>();
  const Reader db = reader<r::DatabaseConfig>();
  const Reader fetch = reader<r::FetchOptions>();
  const std::string mysql_ok = R"("host":"h","user":"u","password":"","database":"d")";
  const std::string eight_nulls = "[null,null,null,null,null,null,null,null]";

  const std::vector<Case> cases = {
      // Object form, text order, duplicates refused.
      {R"({"exit":"Quit"})", i18n, R"(ok {"exit":"Quit"})"},
      {R"({"exit":"Quit","more":[1,{"x":{}}],"Exit":5})", i18n, R"(ok {"exit":"Quit"})"},
      {R"({"exit":null,"sure":"OK"})", i18n, R"(ok {"sure":"OK"})"},
      {R"({"exit":"a","exit":"b"})", i18n, "duplicate field `exit`", R"("b")"},
      {R"({"exit":"a","exit":"a"})", i18n, "duplicate field `exit`", R"("a","exit":"a")"},
      {R"({"exit":"a","cancel":5,"exit":"b"})", i18n,
       "invalid type: integer `5`, expected a string", "5"},
      {R"({"cancel":"c","exit":"a","exit":5})", i18n, "duplicate field `exit`", "5"},
      // Every kind of value where a string is expected.
      {R"({"exit":false})", i18n, "invalid type: boolean `false`, expected a string", "false"},
      {R"({"exit":-1})", i18n, "invalid type: integer `-1`, expected a string", "-1"},
      {R"({"exit":2.5})", i18n, "invalid type: floating point `2.5`, expected a string", "2.5"},
      {R"({"exit":1e3})", i18n, "invalid type: floating point `1000.0`, expected a string", "1e3"},
      {R"({"exit":[]})", i18n, "invalid type: sequence, expected a string", "[]"},
      {R"({"exit":[1,2]})", i18n, "invalid type: sequence, expected a string", "[1,2]"},
      {R"({"exit":{}})", i18n, "invalid type: map, expected a string", "{}"},
      // Values that are not records at all.
      {R"("a\"b")", i18n, R"(invalid type: string "a\"b", expected struct I18nData)", R"("a\"b")"},
      {"null", i18n, "invalid type: null, expected struct I18nData", "null"},
      {"true", i18n, "invalid type: boolean `true`, expected struct I18nData", "true"},
      {"5", i18n, "invalid type: integer `5`, expected struct I18nData", "5"},
      {"3306.0", i18n, "invalid type: floating point `3306.0`, expected struct I18nData", "3306.0"},
      // Array form: exactly as many elements as fields, each element read before the length.
      {eight_nulls, i18n, "ok {}"},
      {R"(["t","c","e","ec","o","w","a","s"])", i18n,
       R"(ok {"exit_confirm_title":"t","cancel":"c","exit":"e","exit_confirm":"ec","open_app":"o","open_official_website":"w","about":"a","sure":"s"})"},
      {"[null,null,null,null,null,null,null]", i18n,
       "invalid length 7, expected struct I18nData with 8 elements", "null]"},
      {"[]", i18n, "invalid length 0, expected struct I18nData with 8 elements", "[]"},
      {"[null,null,null,null,null,null,null,null,null]", i18n,
       "invalid length 9, expected fewer elements in array", "null]"},
      {"[null,5]", i18n, "invalid type: integer `5`, expected a string", "5"},
      {"[1,2,3,4,5,6,7,8,9]", i18n, "invalid type: integer `1`, expected a string",
       "[1,2,3,4,5,6,7,8,9]"},  // a bytes array: its elements point at the whole array

      // Nested records and lists.
      {"{}", dialog, "ok {}"},
      {"[null,null,null,null]", dialog, "ok {}"},
      {R"({"title":"Open","filters":[{"name":"Images","extensions":["png","jpg"],"x":1}],"multiple":true})",
       dialog,
       R"(ok {"title":"Open","filters":[{"name":"Images","extensions":["png","jpg"]}],"multiple":true})"},
      {R"(["T",null,[["Text",["txt"]],{"extensions":[],"name":"All"}],false])", dialog,
       R"(ok {"title":"T","filters":[{"name":"Text","extensions":["txt"]},{"name":"All","extensions":[]}],"multiple":false})"},
      {R"({"filters":null,"multiple":null})", dialog, "ok {}"},
      {"[null,null,null]", dialog,
       "invalid length 3, expected struct FileDialogOptions with 4 elements", "null]"},
      {"[null,null,null,null,null]", dialog, "invalid length 5, expected fewer elements in array",
       "null]"},
      {R"({"filters":[["Text"]]})", dialog,
       "invalid length 1, expected struct FileFilter with 2 elements", R"(["Text"])"},
      {R"({"filters":[{"name":"x"}]})", dialog, "missing field `extensions`", R"({"name":"x"})"},
      {R"({"filters":[{}]})", dialog, "missing field `name`", "[{}"},
      {R"({"filters":[{"name":"a","name":"b","extensions":[]}]})", dialog, "duplicate field `name`",
       R"("b")"},
      {R"({"filters":[{"name":"a","extensions":"txt"}]})", dialog,
       R"(invalid type: string "txt", expected a sequence)", R"("txt")"},
      {R"({"filters":[{"name":"a","extensions":[1,2]}]})", dialog,
       "invalid type: integer `1`, expected a string", "[1,2]"},
      {R"({"filters":[5]})", dialog, "invalid type: integer `5`, expected struct FileFilter",
       "[5]"},
      {R"({"filters":{}})", dialog, "invalid type: map, expected a sequence", "{}"},
      {R"({"multiple":"yes"})", dialog, R"(invalid type: string "yes", expected a boolean)",
       R"("yes")"},

      // Enumeration in string and single-key map form.
      {R"({"type":"sqlite"})", db, R"(ok {"type":"sqlite"})"},
      {R"({"type":{"postgresql":null}})", db, R"(ok {"type":"postgresql"})"},
      {R"({"type":"Sqlite"})", db,
       "unknown variant `Sqlite`, expected one of `sqlite`, `mysql`, `postgresql`", R"("Sqlite")"},
      {R"({"type":{"MySQL":null}})", db,
       "unknown variant `MySQL`, expected one of `sqlite`, `mysql`, `postgresql`", "null}"},
      {R"({"type":{}})", db, "invalid value: map, expected map with a single key", "{}"},
      {R"({"type":{"mysql":null,"sqlite":null}})", db,
       "invalid value: map, expected map with a single key", "null}"},
      {R"({"type":{"mysql":1}})", db, "invalid type: integer `1`, expected unit", "1"},
      {R"({"type":null})", db, "invalid type: null, expected string or map", "null"},
      {R"({"type":["sqlite"]})", db, "invalid type: sequence, expected string or map",
       R"(["sqlite"])"},
      {"{}", db, "missing field `type`", "{}"},
      {R"({"sqlite":{}})", db, "missing field `type`", "{}}"},

      // Sub-records: integer widths, required members checked after the others, in field order.
      {R"({"type":"mysql","mysql":{)" + mysql_ok +
           R"(,"port":65535,"timeout":18446744073709551615}})",
       db,
       R"(ok {"type":"mysql","mysql":{"host":"h","port":65535,"user":"u","password":"","database":"d","timeout":18446744073709551615}})"},
      {R"({"type":"mysql","mysql":{"port":65536}})", db,
       "invalid value: integer `65536`, expected u16", "65536"},
      {R"({"type":"mysql","mysql":{"port":-1}})", db, "invalid value: integer `-1`, expected u16",
       "-1"},
      {R"({"type":"mysql","mysql":{"port":3306.0}})", db,
       "invalid type: floating point `3306.0`, expected u16", "3306.0"},
      {R"({"type":"mysql","mysql":{"port":"3306"}})", db,
       R"(invalid type: string "3306", expected u16)", R"("3306")"},
      {R"({"type":"mysql","mysql":{"connectionLimit":4294967296}})", db,
       "invalid value: integer `4294967296`, expected u32", "4294967296"},
      {R"({"type":"mysql","mysql":{"timeout":18446744073709551616}})", db,
       "invalid type: floating point `18446744073709551616.0`, expected u64",
       "18446744073709551616"},
      {R"({"type":"mysql","mysql":{"ssl":1}})", db, "invalid type: integer `1`, expected a boolean",
       "1"},
      {R"({"type":"mysql","mysql":{"host":null}})", db, "invalid type: null, expected a string",
       "null"},
      {R"({"type":"mysql","mysql":{"password":"","database":"d"}})", db, "missing field `host`",
       R"("d"})"},
      {R"({"type":"mysql","mysql":{"host":"h","user":"u","database":"d"}})", db,
       "missing field `password`", R"("d"})"},
      // Keys checked in ascending order: "host" before "port", "mysql" before "type".
      {R"({"type":"mysql","mysql":{"port":-1,"host":5}})", db,
       "invalid type: integer `5`, expected a string", "5"},
      {R"({"type":"Nope","mysql":{"host":1}})", db, "invalid type: integer `1`, expected a string",
       R"("host":1)"},
      // A key given twice keeps its last value, even when an earlier one is bad.
      {R"({"type":"mysql","mysql":{"host":5,)" + mysql_ok + R"(,"host":"b"}})", db,
       R"(ok {"type":"mysql","mysql":{"host":"b","user":"u","password":"","database":"d"}})"},
      {R"({"type":"Bad","type":"sqlite","sqlite":{"timeout":"x","timeout":7}})", db,
       R"(ok {"type":"sqlite","sqlite":{"timeout":7}})"},
      // Exact keys only; unknown keys skipped whatever they hold; null sub-records absent.
      {R"({"type":"sqlite","sqlite":{"fileMustExist":true,"file_must_exist":[{}]}})", db,
       R"(ok {"type":"sqlite","sqlite":{"fileMustExist":true}})"},
      {R"({"type":"sqlite","sqlite":null,"extra":{"a":[1,"b"]}})", db, R"(ok {"type":"sqlite"})"},
      {R"({"type":"sqlite","sqlite":"x"})", db,
       R"(invalid type: string "x", expected struct SqliteConfig)", R"("x")"},
      {R"({"type":"sqlite","sqlite":[]})", db,
       "invalid length 0, expected struct SqliteConfig with 5 elements", "[]"},
      // Array form of the sorted record: by position, exactly four elements.
      {R"(["sqlite",{"path":"/tmp/a.db"},null,null])", db,
       R"(ok {"type":"sqlite","sqlite":{"path":"/tmp/a.db"}})"},
      {R"(["sqlite"])", db, "invalid length 1, expected struct DatabaseConfig with 4 elements",
       R"(["sqlite"])"},
      {R"(["sqlite",null,null,null,null])", db,
       "invalid length 5, expected fewer elements in array", "null]"},

      // Last value kept in text order: a repeated key is checked where it first appeared, as
      // in an object that has already been parsed.
      {R"({"method":"GET","timeout":1,"method":"PUT"})", fetch,
       R"(ok {"method":"PUT","timeout":1})"},
      {R"({"method":"GET","timeout":"x","method":5})", fetch,
       "invalid type: integer `5`, expected a string", "5"},
      {R"({"timeout":"x","timeout":null})", fetch, "ok {}"},
  };

  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().describe();
    std::uint32_t offset = 0;
    EXPECT_EQ(c.read(*v, offset), c.expected) << c.text;
    if (!c.at.empty()) {
      const std::string_view before = std::string_view(c.text).substr(0, offset);
      EXPECT_TRUE(before.ends_with(c.at)) << c.text << ": error points after " << before;
    }
  }
}

TEST(JsonRead, UnknownVariantNamesTheChoices) {
  const std::string_view names[] = {"a", "b", "c", "d"};
  const Value at;
  const std::pair<std::size_t, std::string_view> cases[] = {
      {0, "unknown variant `x`, there are no variants"},
      {1, "unknown variant `x`, expected `a`"},
      {2, "unknown variant `x`, expected `a` or `b`"},
      {3, "unknown variant `x`, expected one of `a`, `b`, `c`"},
      {4, "unknown variant `x`, expected one of `a`, `b`, `c`, `d`"},
  };
  for (const auto& [count, message] : cases)
    EXPECT_EQ(unknown_variant("x", names, count, at).message, message);
}

TEST(JsonRead, LeafTypes) {
  auto v = [](std::string_view text) { return *parse(text); };
  EXPECT_EQ(read<std::int8_t>(v("-128")).value(), -128);
  EXPECT_EQ(read<std::int8_t>(v("128")).error().message,
            "invalid value: integer `128`, expected i8");
  EXPECT_EQ(read<std::int32_t>(v("-2147483649")).error().message,
            "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(read<std::int64_t>(v("-9223372036854775808")).value(), INT64_MIN);
  EXPECT_EQ(read<std::int64_t>(v("9223372036854775808")).error().message,
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read<double>(v("-3")).value(), -3.0);
  EXPECT_EQ(read<double>(v("\"1\"")).error().message, R"(invalid type: string "1", expected f64)");
  EXPECT_EQ(read<std::vector<std::uint8_t>>(v("[0,255]")).value(), (Bytes{0, 255}));
  EXPECT_EQ(read<std::vector<std::uint8_t>>(v("[0,256]")).error().message,
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read<std::vector<std::uint16_t>>(v("[1,256]")).value(),
            (std::vector<std::uint16_t>{1, 256}));
  EXPECT_EQ(read<std::vector<std::uint16_t>>(v("[1,2]")).value(),
            (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(read<std::vector<std::int8_t>>(v("[1,200]")).error().message,
            "invalid value: integer `200`, expected i8");
  EXPECT_EQ(read<std::vector<std::string>>(v("\"a\"")).error().message,
            R"(invalid type: string "a", expected a sequence)");
  const auto map = read<std::map<std::string, std::string>>(v(R"({"k":"1","j":"2","k":"3"})"));
  EXPECT_EQ(map.value(), (std::map<std::string, std::string>{{"j", "2"}, {"k", "3"}}));
  using TextMap = std::map<std::string, std::string>;
  EXPECT_EQ(read<TextMap>(v("[]")).error().message, "invalid type: sequence, expected a map");
  EXPECT_EQ(read<std::optional<bool>>(v("null")).value(), std::nullopt);
  EXPECT_EQ(read<std::optional<bool>>(v("0")).error().message,
            "invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(read<Value>(v(R"({"a":[1]})")).value(), v(R"({"a":[1]})"));
}

TEST(JsonRead, FloatsRoundToInfinityBeyondTheirRange) {
  auto v = [](std::string_view text) { return *parse(text); };
  EXPECT_EQ(read<float>(v("0.5")).value(), 0.5f);
  EXPECT_EQ(read<float>(v("1e39")).value(), HUGE_VALF);
  EXPECT_EQ(read<float>(v("-1e39")).value(), -HUGE_VALF);
  EXPECT_EQ(read<float>(v("3.4028234e38")).value(), std::numeric_limits<float>::max());
  EXPECT_EQ(read<float>(v("\"1\"")).error().message, R"(invalid type: string "1", expected f32)");
}

TEST(JsonRead, WholeBodiesNameTheFaultsPlace) {
  const auto read_body = [](std::string_view text) {
    return read_json_body<r::SqliteConfig>(text);
  };
  EXPECT_EQ(read_body(R"({"timeout": 5})").value().timeout, 5u);
  EXPECT_EQ(read_body("{\n  \"timeout\": \"x\"\n}").error(),
            R"(invalid type: string "x", expected u64 at line 2 column 16)");
  // A text that does not parse gives the parser's own description.
  EXPECT_EQ(read_body("{\"timeout\": }").error(), parse("{\"timeout\": }").error().describe());
  // A value parsed earlier is read against the text it came from.
  const std::string text = "[\n1]";
  EXPECT_EQ(read_parsed<std::vector<std::string>>(text, *parse(text)).error(),
            "invalid type: integer `1`, expected a string at line 2 column 2");
}

}  // namespace
}  // namespace velqo::core::json
