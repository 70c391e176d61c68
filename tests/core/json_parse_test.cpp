#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "json_shape.hpp"

namespace velqo::core::json {
namespace {

using testing::shape;

struct ValidCase {
  std::string_view text;
  std::string_view shape;
};

TEST(JsonParse, ReadsTheStructureOfValidTexts) {
  const ValidCase cases[] = {
      {"null", "null"},
      {" \t\r\n true \n", "true"},
      {"false", "false"},
      {"0", "u0"},
      {"-1", "i-1"},
      {"18446744073709551615", "u18446744073709551615"},
      {"-9223372036854775808", "i-9223372036854775808"},
      // Out of 64-bit range, -0, fractions and exponents: floating point.
      {"18446744073709551616", "f18446744073709551616.0"},
      {"-9223372036854775809", "f-9223372036854775808.0"},
      {"-0", "f-0.0"},
      {"3306.0", "f3306.0"},
      {"1.5", "f1.5"},
      {"-2.5E+2", "f-250.0"},
      {"1e-2", "f0.01"},
      {"1e-400", "f0.0"},
      {"-1e-400", "f-0.0"},
      {R"("a\"\\\/\b\f\n\r\t")", R"("a\"\\/\b\f\n\r\t")"},
      {R"("\u0000\u001F\u00e9")", "\"\\u0000\\u001f\xC3\xA9\""},
      {"\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"", "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
      {"[]", "[]"},
      {"[0, 1 ,255 ]", "b[0,1,255]"},
      {"[1,2,300]", "[u1,u2,u300]"},
      {"[1,2,\"x\",3]", "[u1,u2,\"x\",u3]"},
      {"[1.0]", "[f1.0]"},
      {"[1,1e0]", "[u1,f1.0]"},
      {"[1,-1]", "[u1,i-1]"},
      {"[7,null]", "[u7,null]"},
      {"[[1],[256],[],[[2]]]", "[b[1],[u256],[],[b[2]]]"},
      {"{}", "{}"},
      {R"({"a":1,"b":{"c":[true]},"a":2})", R"({"a":u1,"b":{"c":[true]},"a":u2})"},
      {R"({"":[{"x":[9,10]}]})", R"({"":[{"x":b[9,10]}]})"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().describe();
    EXPECT_EQ(shape(*v), c.shape) << c.text;
  }
}

struct InvalidCase {
  std::string_view text;
  std::string_view error;
};

TEST(JsonParse, RefusesInvalidTextsWithMessageAndPosition) {
  const InvalidCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":})", "expected value at line 1 column 6"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"nul1", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\xC3\xA9", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {R"({"a":1}})", "trailing characters at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"[-01]", "invalid number at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e999]", "number out of range at line 1 column 9"},
      {"[1,\n 2,\n x]", "expected value at line 3 column 2"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ude00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      // Invalid UTF-8 inside a string points at the first byte of the bad sequence.
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\xC3\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE0\x9F\xBF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF5\x80\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE2\x82", "EOF while parsing a string at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().describe(), c.error) << c.text;
    const TextPosition pos = position_of(c.text, v.error().offset);
    EXPECT_EQ(pos.line, v.error().line) << c.text;
    EXPECT_EQ(pos.column, v.error().column) << c.text;
  }
}

TEST(JsonParse, AcceptsUtf8AtTheEdgesOfEachSequenceLength) {
  const std::string_view chars[] = {
      "\xC2\x80",     "\xDF\xBF",     "\xE0\xA0\x80",     "\xED\x9F\xBF",
      "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
  };
  for (std::string_view c : chars) {
    auto v = parse("\"" + std::string(c) + "\"");
    ASSERT_TRUE(v.has_value()) << v.error().describe();
    EXPECT_EQ(v->as_string(), c);
  }
}

// A text that parses is well-formed UTF-8 throughout, inside strings and out: readers of
// untrusted bytes count on it to skip replacing ill-formed ones before they parse.
TEST(JsonParse, WhatParsesIsWellFormedUtf8) {
  const std::string document =
      "{\"k\xC3\xA9\":[\"a \xE4\xB8\x96\xF0\x9F\x98\x80\",1, true,null,{}]}";
  ASSERT_TRUE(parse(document).has_value());
  int parsed = 0;
  int refused = 0;
  for (std::size_t i = 0; i <= document.size(); ++i) {
    for (int b = 0x80; b <= 0xFF; ++b) {
      const char byte = static_cast<char>(b);
      std::vector<std::string> texts{document};
      texts.front().insert(i, 1, byte);
      if (i < document.size() && document[i] != byte) {
        texts.push_back(document);
        texts.back()[i] = byte;
      }
      for (const std::string& text : texts) {
        if (!parse(text)) {
          ++refused;
          continue;
        }
        ++parsed;
        EXPECT_TRUE(utf8::is_valid(text)) << "byte " << b << " at " << i;
      }
    }
  }
  // Some of the changed texts are still text (a byte changed within its own sequence).
  EXPECT_GT(parsed, 0);
  EXPECT_GT(refused, 0);
}

TEST(JsonParse, JoinsSurrogatePairs) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD800\uDC00")", "\xF0\x90\x80\x80"},
      {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
      {R"("a\ud83d\ude00b")",
       "a\xF0\x9F\x98\x80"
       "b"},
  };
  for (const auto& [text, utf8] : cases) {
    auto v = parse(text);
    ASSERT_TRUE(v.has_value()) << text << ": " << v.error().describe();
    EXPECT_EQ(v->as_string(), utf8) << text;
  }
}

std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonParse, RefusesNestingDeeperThan128) {
  EXPECT_TRUE(parse(nested(128, "[", "]")).has_value());
  EXPECT_TRUE(parse(nested(64, "{\"k\":[", "]}")).has_value());

  auto arrays = parse(nested(129, "[", "]"));
  ASSERT_FALSE(arrays.has_value());
  EXPECT_EQ(arrays.error().describe(), "recursion limit exceeded at line 1 column 129");

  auto objects = parse("[" + nested(64, "{\"k\":[", "]}") + "]");
  ASSERT_FALSE(objects.has_value());
  EXPECT_EQ(objects.error().message, "recursion limit exceeded");

  // Far deeper texts fail the same way instead of exhausting the stack.
  EXPECT_FALSE(parse(nested(1'000'000, "[", "]")).has_value());
}

// Objects inside the members of objects, inside arrays and after them, large and small, and a
// text read after one that failed half way through an object: each object gets its own members,
// in text order, and keeps where its values end.
TEST(JsonParse, NestedObjectsKeepTheirOwnMembers) {
  std::string wide = "{";
  Object wide_members;
  for (int i = 0; i < 300; ++i) {
    wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    wide_members.push_back({"k" + std::to_string(i), Value(i)});
  }
  wide += "}";
  const std::string text = R"({"a":1,"b":{"c":{"d":"e"},"f":[{"g":null},{}]},"h":)" + wide +
                           R"(,"i":[1,{"j":true}],"a":"x"})";
  const Value expected(Object{
      {"a", Value(1)},
      {"b", Value(Object{{"c", Value(Object{{"d", Value("e")}})},
                         {"f", Value(Array{Value(Object{{"g", Value()}}), Value(Object{})})}})},
      {"h", Value(wide_members)},
      {"i", Value(Array{Value(1), Value(Object{{"j", Value(true)}})})},
      {"a", Value("x")},
  });
  for (std::string_view failed : {"", R"({"x":{"y":1,"z":)", R"({"x":[{"y":1},{"z" 2}]})"}) {
    SCOPED_TRACE(failed);
    if (!failed.empty()) {
      ASSERT_FALSE(parse(failed).has_value());
    }
    auto v = parse(text);
    ASSERT_TRUE(v.has_value()) << v.error().describe();
    EXPECT_EQ(*v, expected);
    const Value& h = *v->find("h");
    EXPECT_EQ(h.end_offset(), text.find(wide) + wide.size());
    EXPECT_EQ(h.as_object().back().value.end_offset(), text.find(wide) + wide.size() - 1);
    EXPECT_EQ(v->find("b")->find("c")->end_offset(), text.find(R"(,"f")"));
  }
}

TEST(JsonParse, RecordsWhereEachValueEnds) {
  const std::string_view text = R"({"a": [1, 2 , "x"], "b": 300, "c": [4, 5]} )";
  auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  auto ends_with = [&](const Value& value) {
    return std::string(text.substr(0, value.end_offset()));
  };
  EXPECT_EQ(ends_with(*v), text.substr(0, text.size() - 1));
  const Array& a = v->find("a")->as_array();
  // The elements read in bytes mode before "x" get their own offsets too.
  EXPECT_TRUE(ends_with(a[0]).ends_with("[1"));
  EXPECT_TRUE(ends_with(a[1]).ends_with("1, 2"));
  EXPECT_TRUE(ends_with(a[2]).ends_with("\"x\""));
  EXPECT_TRUE(ends_with(*v->find("a")).ends_with("\"x\"]"));
  EXPECT_TRUE(ends_with(*v->find("b")).ends_with("300"));
  EXPECT_EQ(v->find("c")->kind(), Kind::bytes);
  EXPECT_TRUE(ends_with(*v->find("c")).ends_with("[4, 5]"));
}

TEST(JsonParse, PositionOfCountsLinesAndBytes) {
  const std::string_view text = "ab\n\xC3\xA9x\n";
  const struct {
    std::size_t offset, line, column;
  } cases[] = {{0, 1, 0}, {2, 1, 2}, {3, 2, 0}, {6, 2, 3}, {7, 3, 0}, {99, 3, 0}};
  for (const auto& c : cases) {
    const TextPosition pos = position_of(text, c.offset);
    EXPECT_EQ(pos.line, c.line) << c.offset;
    EXPECT_EQ(pos.column, c.column) << c.offset;
  }
}

TEST(JsonValue, FindAsDoubleExpandAndEquality) {
  auto v = parse(R"({"k":1,"n":-2,"k":[3,4],"f":0.5})");
  ASSERT_TRUE(v.has_value());
  ASSERT_NE(v->find("k"), nullptr);
  EXPECT_EQ(v->find("k")->kind(), Kind::bytes);  // the last "k"
  EXPECT_EQ(v->find("K"), nullptr);
  EXPECT_EQ(v->find("k")->find("k"), nullptr);
  EXPECT_EQ(v->find("k")->array_size(), 2u);
  EXPECT_EQ(v->find("f")->array_size(), 0u);

  EXPECT_EQ(v->find("n")->as_double(), -2.0);
  EXPECT_EQ(v->find("f")->as_double(), 0.5);
  EXPECT_EQ(Value(7u).as_double(), 7.0);

  const Array expanded = v->find("k")->expanded_array();
  EXPECT_EQ(shape(Value(expanded)), "[u3,u4]");
  EXPECT_EQ(expanded[1].end_offset(), v->find("k")->end_offset());
  EXPECT_EQ(shape(Value(parse("[1,\"x\"]")->expanded_array())), "[u1,\"x\"]");

  const Value bytes(Bytes{3, 4});
  EXPECT_EQ(bytes, Value(Array{Value(3), Value(4)}));
  EXPECT_EQ(Value(Array{Value(3), Value(4)}), bytes);
  EXPECT_NE(bytes, Value(Array{Value(3), Value(4.0)}));
  EXPECT_NE(bytes, Value(Array{Value(3)}));
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value("1"), Value(1));
  // Member order and duplicates count.
  EXPECT_EQ(*parse(R"({"a":[1],"a":2})"), *parse(R"({"a":[1],"a":2})"));
  EXPECT_NE(*parse(R"({"a":1,"b":2})"), *parse(R"({"b":2,"a":1})"));
  EXPECT_NE(*parse(R"({"a":1,"a":1})"), *parse(R"({"a":1})"));
}

}  // namespace
}  // namespace velqo::core::json
