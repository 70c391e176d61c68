// The UTF-8 checks, replacement and cuts: one table of byte sequences with what each function
// makes of them.
#include "core/utf8.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velqo::core::utf8 {
namespace {

const std::string fffd(replacement_character);

TEST(Utf8Test, EachSequenceIsCheckedAndReplacedAsTheDecoderSeesIt) {
  struct Case {
    std::string bytes;
    std::optional<std::string> error;  // check()'s description; nothing when valid
    std::string each_fault;            // lossy(..., each_fault)
    std::string each_byte;             // lossy(..., each_byte)
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, "", ""},
      {"plain", std::nullopt, "plain", "plain"},
      {"\xC3\xA9\xE6\x8A\xA5\xF0\x9F\x98\x80", std::nullopt, "\xC3\xA9\xE6\x8A\xA5\xF0\x9F\x98\x80",
       "\xC3\xA9\xE6\x8A\xA5\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBF", std::nullopt, "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      {"\xF4\x8F\xBF\xBF", std::nullopt, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {std::string("a\0b", 3), std::nullopt, std::string("a\0b", 3), std::string("a\0b", 3)},
      // A stray continuation byte and bytes that never start a sequence.
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0", fffd, fffd},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2", "ab" + fffd, "ab" + fffd},
      // Overlong forms, a surrogate and a code point above U+10FFFF fail at their second byte.
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0", fffd + fffd, fffd + fffd},
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0", fffd + fffd + fffd,
       fffd + fffd + fffd},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0", fffd + fffd + fffd,
       fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0",
       fffd + fffd + fffd + fffd, fffd + fffd + fffd + fffd},
      // A sequence broken off: the start taken so far is one fault, or one per byte.
      {"a\xE6\x41", "invalid utf-8 sequence of 1 bytes from index 1", "a" + fffd + "A",
       "a" + fffd + "A"},
      {"a\xE6\x8A\x41", "invalid utf-8 sequence of 2 bytes from index 1", "a" + fffd + "A",
       "a" + fffd + fffd + "A"},
      {"\xF0\x9F\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0", fffd + "A",
       fffd + fffd + fffd + "A"},
      // The text ends inside a sequence.
      {"xy\xE6\x8A", "incomplete utf-8 byte sequence from index 2", "xy" + fffd,
       "xy" + fffd + fffd},
      {"\xF0", "incomplete utf-8 byte sequence from index 0", fffd, fffd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const auto error = check(c.bytes);
    EXPECT_EQ(error ? std::optional(error->describe()) : std::nullopt, c.error);
    EXPECT_EQ(is_valid(c.bytes), !c.error);
    EXPECT_EQ(lossy(c.bytes, Replace::each_fault), c.each_fault);
    EXPECT_EQ(lossy(c.bytes, Replace::each_byte), c.each_byte);
    EXPECT_TRUE(is_valid(c.each_fault));
    std::string appended = ">";
    append_lossy(appended, c.bytes);
    EXPECT_EQ(appended, ">" + c.each_fault);
  }
}

TEST(Utf8Test, ForCStringsANulIsAFaultToo) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string replaced;  // lossy(..., each_byte, Nul::fault)
  };
  const std::vector<Case> cases = {
      {"plain \xC3\xA9", true, "plain \xC3\xA9"},
      {std::string("a\0b", 3), false, "a" + fffd + "b"},
      {std::string("\0\0", 2), false, fffd + fffd},
      {std::string("\xE6\x8A\0", 3), false, fffd + fffd + fffd},
      {"\xE6\x8A", false, fffd + fffd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid(c.bytes, Nul::fault), c.valid);
    EXPECT_EQ(lossy(c.bytes, Replace::each_byte, Nul::fault), c.replaced);
    EXPECT_EQ(lossy(c.bytes, Replace::each_byte, Nul::fault).find('\0'), std::string::npos);
  }
}

TEST(Utf8Test, CodePointsAreDecodedAndFaultsLeaveThePlace) {
  struct Case {
    std::string bytes;
    std::optional<char32_t> code_point;
  };
  const std::vector<Case> cases = {
      {"A", U'A'},
      {"\xC3\xA9", U'\u00E9'},
      {"\xE6\x8A\xA5", U'\u62A5'},
      {"\xF0\x9F\x98\x80", U'\U0001F600'},
      {"\xC3", std::nullopt},
      {"\xED\xBF\xBF", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::size_t i = 0;
    EXPECT_EQ(next_code_point(c.bytes, i), c.code_point);
    EXPECT_EQ(i, c.code_point ? c.bytes.size() : 0u);
  }
}

TEST(Utf8Test, CutsNeverSplitACharacter) {
  const std::string text = "a\xC3\xA9\xE6\x8A\xA5\xF0\x9F\x98\x80";  // 1 + 2 + 3 + 4 bytes
  EXPECT_EQ(count_chars(text), 4u);
  struct Case {
    std::size_t limit;
    std::string by_chars;
    std::string by_bytes;
  };
  const std::vector<Case> cases = {
      {0, "", ""},
      {1, "a", "a"},
      {2, "a\xC3\xA9", "a"},
      {3, "a\xC3\xA9\xE6\x8A\xA5", "a\xC3\xA9"},
      {4, text, "a\xC3\xA9"},
      {6, text, "a\xC3\xA9\xE6\x8A\xA5"},
      {9, text, "a\xC3\xA9\xE6\x8A\xA5"},
      {10, text, text},
      {50, text, text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(cut_chars(text, c.limit), c.by_chars);
    EXPECT_EQ(cut_bytes(text, c.limit), c.by_bytes);
  }
}

TEST(Utf8Test, BlankTextHoldsOnlyWhiteSpace) {
  struct Case {
    std::string text;
    bool blank;
  };
  const std::vector<Case> cases = {
      {"", true},
      {" \t\r\n\v\f", true},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85", true},  // U+00A0, U+3000, U+2028, U+0085
      {" -- ", false},
      {"\xE2\x80\x8B", false},  // U+200B is not White_Space
      {" \xFF ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(is_blank(c.text), c.blank);
  }
  EXPECT_FALSE(has_non_ascii("plain text"));
  EXPECT_TRUE(has_non_ascii("caf\xC3\xA9"));
}

TEST(Utf8Test, TrimmingTakesWhiteSpaceOffBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"v20.1.0\n", "v20.1.0"},
      {"\xC2\xA0 a b\xE3\x80\x80", "a b"},  // no-break and ideographic spaces
      {" \xFF x\xC3 ", "\xFF x\xC3"},       // ill-formed bytes are text
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},     // a zero-width space is no White_Space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
}

}  // namespace
}  // namespace velqo::core::utf8
