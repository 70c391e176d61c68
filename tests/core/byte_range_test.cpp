#include "core/byte_range.hpp"

#include <gtest/gtest.h>

namespace velqo::core {
namespace {

using R = std::optional<ByteRange>;

TEST(ByteRangeTest, BothReadings) {
  const struct {
    const char* value;
    std::uint64_t size;
    R two_parts;     // the velqo scheme
    R first_hyphen;  // the gateway's file route
  } cases[] = {
      {"bytes=0-99", 1000, ByteRange{0, 99}, ByteRange{0, 99}},
      {"bytes=900-", 1000, ByteRange{900, 999}, ByteRange{900, 999}},
      {"bytes=-100", 1000, ByteRange{900, 999}, ByteRange{900, 999}},
      {"bytes=-2000", 1000, ByteRange{0, 999}, ByteRange{0, 999}},
      {"bytes=500-5000", 1000, ByteRange{500, 999}, ByteRange{500, 999}},
      {"bytes=1000-1200", 1000, std::nullopt, std::nullopt},
      {"bytes=600-500", 1000, std::nullopt, std::nullopt},
      {"bytes=0-1,5-6", 1000, std::nullopt, ByteRange{0, 999}},
      {"Bytes=0-99", 1000, std::nullopt, std::nullopt},
      {"bytes=x-99", 1000, ByteRange{0, 99}, ByteRange{0, 99}},
      {"bytes=+5-+6", 1000, ByteRange{5, 6}, ByteRange{5, 6}},
      {"bytes=-x", 1000, std::nullopt, ByteRange{0, 999}},
      {"bytes=-", 1000, std::nullopt, ByteRange{0, 999}},
      {"bytes=-0", 1000, std::nullopt, std::nullopt},
      {"bytes=5", 1000, std::nullopt, std::nullopt},
      {"bytes=0-", 0, std::nullopt, std::nullopt},
      {"bytes=-1", 0, std::nullopt, std::nullopt},
      {"bytes=-", 1, std::nullopt, ByteRange{0, 0}},
      {"bytes=-1", 1, ByteRange{0, 0}, ByteRange{0, 0}},
      {"bytes=1-", 1, std::nullopt, std::nullopt},
      {"bytes=0-18446744073709551615", 3, ByteRange{0, 2}, ByteRange{0, 2}},
      {"bytes=0-18446744073709551616", 3, ByteRange{0, 2}, ByteRange{0, 2}},
      {"bytes=-18446744073709551615", 3, ByteRange{0, 2}, ByteRange{0, 2}},
      {"bytes=0-1\x80", 3, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " of " + std::to_string(c.size));
    EXPECT_EQ(select_byte_range(c.value, c.size, RangeSyntax::two_parts), c.two_parts);
    EXPECT_EQ(select_byte_range(c.value, c.size, RangeSyntax::first_hyphen), c.first_hyphen);
  }
}

}  // namespace
}  // namespace velqo::core
