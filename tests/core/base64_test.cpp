#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velqo::core {
namespace {

TEST(Base64, EncodesTheStandardVectorsWithPadding) {
  // RFC 4648's test vectors, then bytes that use "+" and "/" and a NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text) << text;
}

}  // namespace
}  // namespace velqo::core
