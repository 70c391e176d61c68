#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_dump.hpp"
#include "core/json_write.hpp"
#include "json_shape.hpp"

namespace velqo::core::json {
namespace {

using testing::shape;

#define FFFD "\xEF\xBF\xBD"

TEST(JsonWrite, EscapesStrings) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // U+2028 as it is
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote(in), out) << in;
}

TEST(JsonWrite, ReplacesInvalidUtf8) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\xFF", "\"" FFFD "\""},
      {"\x80", "\"" FFFD "\""},                             // lone continuation byte
      {"a\xC3", "\"a" FFFD "\""},                           // cut at the end
      {"\xC3(", "\"" FFFD "(\""},                           // cut by another character
      {"\xF0\x9F\x98x", "\"" FFFD "x\""},                   // one U+FFFD for a cut sequence
      {"\xC0\x80", "\"" FFFD FFFD "\""},                    // overlong
      {"\xE0\x80\x80", "\"" FFFD FFFD FFFD "\""},           // overlong
      {"\xED\xA0\x80", "\"" FFFD FFFD FFFD "\""},           // surrogate
      {"\xF4\x90\x80\x80", "\"" FFFD FFFD FFFD FFFD "\""},  // above U+10FFFF
      {"\xF5\x80", "\"" FFFD FFFD "\""},
      {"ok\xE2\x82\xAC\xFE\"", "\"ok\xE2\x82\xAC" FFFD "\\\"\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote(in), out) << in;

  Writer w;
  w.begin_object().member("k\xFF", "v\xFF").end_object();
  EXPECT_EQ(w.str(), "{\"k" FFFD "\":\"v" FFFD "\"}");
}

TEST(JsonWrite, WritesDoublesShortestWithAFraction) {
  const std::pair<double, std::string_view> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {3306.0, "3306.0"},
      {0.1, "0.1"},
      {-123456789.0, "-123456789.0"},
      {1e21, "1e+21"},
      {1e-7, "1e-07"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [d, text] : cases) {
    Writer w;
    w.value(d);
    EXPECT_EQ(w.str(), text);
    if (!std::isfinite(d)) continue;
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->kind(), Kind::floating) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back->as_double()), std::bit_cast<std::uint64_t>(d))
        << text;
  }
}

TEST(JsonWrite, NestsWithCommas) {
  Writer w;
  w.begin_object()
      .member("a", 1)
      .key("b")
      .begin_array()
      .value(true)
      .null()
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .raw(R"({"r":[1]})")
      .value(std::numeric_limits<std::int64_t>::min())
      .value(std::numeric_limits<std::uint64_t>::max())
      .end_array()
      .member("c", std::vector<std::string>{"x", "y"})
      .member("d", std::optional<int>{})
      .member("e", std::vector<std::optional<int>>{1, std::nullopt})
      .key("f")
      .begin_object()
      .member("g", Value(Bytes{1, 2}))
      .end_object()
      .end_object();
  EXPECT_EQ(w.str(),
            R"({"a":1,"b":[true,null,{},[],{"r":[1]},-9223372036854775808,18446744073709551615],)"
            R"("c":["x","y"],"d":null,"e":[1,null],"f":{"g":[1,2]}})");

  Writer top;
  top.begin_array().value("x").end_array();
  EXPECT_EQ(std::move(top).take(), R"(["x"])");
}

TEST(JsonWrite, MemberIfLeavesAbsentMembersOut) {
  const std::optional<std::string> absent;
  const std::optional<std::string> present = "t";
  const std::optional<std::uint16_t> port = 3306;
  Writer w;
  w.begin_object()
      .member_if("a", absent)
      .member_if("b", present)
      .member_if("c", absent)
      .member_if("d", port)
      .member_if("e", absent)
      .end_object();
  EXPECT_EQ(w.str(), R"({"b":"t","d":3306})");

  Writer empty;
  empty.begin_object().member_if("a", absent).end_object();
  EXPECT_EQ(empty.str(), "{}");
}

TEST(JsonWrite, ResultRecordsPutSuccessFirstAndTheErrorOnlyWhenThereIsOne) {
  EXPECT_EQ(result_record(), R"({"success":true})");
  EXPECT_EQ(result_record("disk \"full\""), R"({"success":false,"error":"disk \"full\""})");

  Writer with_data;
  with_data.begin_result(true).member("data", 3).end_object();
  EXPECT_EQ(with_data.str(), R"({"success":true,"data":3})");
  Writer failed;
  failed.begin_result(false, "no such file").key("data").null().end_object();
  EXPECT_EQ(failed.str(), R"({"success":false,"error":"no such file","data":null})");
  // A failure may carry no text of its own.
  Writer bare;
  bare.begin_result(false).end_object();
  EXPECT_EQ(bare.str(), R"({"success":false})");
}

TEST(JsonWrite, RoundTripsAVariedDocument) {
  Object members;
  members.push_back({"null", Value()});
  members.push_back({"bools", Value(Array{Value(true), Value(false)})});
  members.push_back(
      {"ints", Value(Array{Value(std::numeric_limits<std::int64_t>::min()), Value(-1), Value(0),
                           Value(300), Value(std::numeric_limits<std::uint64_t>::max())})});
  members.push_back({"floats", Value(Array{Value(-0.0), Value(2.0), Value(0.1), Value(1e300),
                                           Value(-2.5e-300)})});
  members.push_back({"text", Value("quote\" back\\ nl\n nul" + std::string(1, '\0') +
                                   " \xC3\xA9\xF0\x9F\x98\x80 \xE2\x80\xA8 \x7f")});
  members.push_back({"bytes", Value(Bytes{0, 1, 127, 128, 255})});
  members.push_back({"empty", Value(Array{})});
  members.push_back(
      {"dup", Value(Object{{"k", Value(1)}, {"k", Value("2")}, {"", Value(Object{})}})});
  members.push_back({"dup", Value(Array{Value(Array{Value(1), Value("x")}), Value(Bytes{9})})});
  const Value doc(std::move(members));

  const std::string text = to_string(doc);
  auto back = parse(text);
  ASSERT_TRUE(back.has_value()) << back.error().describe() << "\n" << text;
  EXPECT_EQ(*back, doc);
  EXPECT_EQ(shape(*back), shape(doc));  // kinds survive too: bytes stay bytes, 2.0 stays floating
  EXPECT_EQ(to_string(*back), text);

  Writer w;
  w.begin_array().value(doc).value(doc).end_array();
  EXPECT_EQ(w.str(), "[" + text + "," + text + "]");
}

TEST(JsonWrite, DumpsNlohmannDocumentsWithoutThrowing) {
  nlohmann::json j = {{"b", "x\xFF"}, {"a", 1}};
  EXPECT_EQ(dump(j), "{\"a\":1,\"b\":\"x" FFFD "\"}");
  nlohmann::ordered_json o;
  o["b"] = 1.5;
  o["a"] = "\xC3";
  EXPECT_EQ(dump(o), "{\"b\":1.5,\"a\":\"" FFFD "\"}");
}

}  // namespace
}  // namespace velqo::core::json
