// Random identifiers: the UUID's version and variant bits and its text form, and that the
// generator does not repeat itself.
#include "core/random.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace velqo::core::random {
namespace {

bool is_lower_hex(std::string_view text) {
  return std::ranges::all_of(
      text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// 8-4-4-4-12 lower-case hex digits, version digit 4, variant digit 8, 9, a or b.
bool has_uuid_v4_form(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t dash : {8u, 13u, 18u, 23u})
    if (text[dash] != '-') return false;
  std::string digits(text);
  std::erase(digits, '-');
  return digits.size() == 32 && is_lower_hex(digits) && text[14] == '4' &&
         std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

TEST(RandomTest, UuidsCarryVersionFourAndTheRfcVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const Uuid id = uuid_v4();
    EXPECT_EQ(id[6] >> 4, 4);
    EXPECT_EQ(id[8] >> 6, 2);
    const std::string text = uuid_text(id);
    EXPECT_TRUE(has_uuid_v4_form(text)) << text;
    seen.insert(text);
    EXPECT_TRUE(has_uuid_v4_form(uuid_v4_text()));
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(RandomTest, UuidTextIsLowerCaseHexInFiveGroups) {
  const Uuid id = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x46, 0x77,
                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(uuid_text(id), "00112233-4455-4677-8899-aabbccddeeff");
  EXPECT_TRUE(has_uuid_v4_form(uuid_text(id)));
  EXPECT_FALSE(has_uuid_v4_form("00112233-4455-3677-8899-aabbccddeeff"));
  EXPECT_FALSE(has_uuid_v4_form("00112233-4455-4677-c899-aabbccddeeff"));
}

TEST(RandomTest, BytesAndTokensDiffer) {
  std::array<std::uint8_t, 32> a{};
  std::array<std::uint8_t, 32> b{};
  fill(a);
  fill(b);
  EXPECT_NE(a, b);
  EXPECT_NE(u64(), u64());
  const std::string token = hex_token(16);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_TRUE(is_lower_hex(token)) << token;
  EXPECT_NE(token, hex_token(16));
  EXPECT_EQ(hex_token(0), "");
}

}  // namespace
}  // namespace velqo::core::random
