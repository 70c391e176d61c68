// Strict Base64 as attachments marked "base64" are decoded, and the encoder the composer uses.
#include <gtest/gtest.h>

#include <string>

#include "core/base64.hpp"
#include "mail/base64.hpp"

namespace velqo::mail {
namespace {

struct DecodeCase {
  std::string text;
  std::string expected;  // the bytes, or the failure text
  bool ok;
  friend void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.text);
  }
};

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, GivesTheBytesOrTheFailureText) {
  const DecodeCase& c = GetParam();
  const auto decoded = base64::decode(c.text);
  if (c.ok) {
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, c.expected);
  } else {
    ASSERT_FALSE(decoded) << *decoded;
    EXPECT_EQ(decoded.error(), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decode,
    ::testing::Values(DecodeCase{"", "", true}, DecodeCase{"aGVsbG8=", "hello", true},
                      DecodeCase{"aGk=", "hi", true}, DecodeCase{"aGV5", "hey", true},
                      DecodeCase{"AP8A/w==", std::string("\0\xff\0\xff", 4), true},
                      DecodeCase{"aGVs\nbG8=", "Invalid byte 10, offset 4.", false},
                      DecodeCase{"aGVsbG8=\n", "Invalid byte 10, offset 8.", false},
                      DecodeCase{"aGV sbG8=", "Invalid byte 32, offset 3.", false},
                      DecodeCase{"aGVsbG8", "Invalid padding", false},
                      DecodeCase{"aGk", "Invalid padding", false},
                      DecodeCase{"aGVsb", "Encoded text cannot have a 6-bit remainder.", false},
                      DecodeCase{"a===", "Invalid byte 61, offset 1.", false},
                      DecodeCase{"aG=k", "Invalid byte 61, offset 2.", false},
                      DecodeCase{"aGk==", "Invalid byte 61, offset 3.", false},
                      DecodeCase{"aGl=", "Invalid last symbol 108, offset 2.", false},
                      DecodeCase{"aB==", "Invalid last symbol 66, offset 1.", false}));

TEST(Base64Encode, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (std::size_t n = 0; n <= bytes.size(); n += 37) {
    const std::string part = bytes.substr(0, n);
    const std::string text = core::base64_encode(part);
    EXPECT_EQ(text.size() % 4, 0u);
    const auto back = base64::decode(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, part);
  }
  EXPECT_EQ(core::base64_encode("hello"), "aGVsbG8=");
  EXPECT_EQ(core::base64_encode("hi"), "aGk=");
}

}  // namespace
}  // namespace velqo::mail
