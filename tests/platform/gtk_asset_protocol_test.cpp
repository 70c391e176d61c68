// Which file an asset URL names, and how a Range header is answered.
#include <gtest/gtest.h>

#include "platform/gtk/asset_protocol.hpp"

namespace velqo::platform::gtk {
namespace {

TEST(AssetFilePath, TheUrlPathIsPercentDecoded) {
  struct Case {
    const char* uri;
    std::optional<std::filesystem::path> path;
  };
  const Case cases[] = {
      {"asset://localhost/%2Fhome%2Fu%2Fa%20b.txt", "/home/u/a b.txt"},  // slashes encoded
      {"asset://localhost/home/u/a%20b.txt", "/home/u/a b.txt"},         // slashes plain
      {"asset://localhost/%2Ftmp%2F%E4%BD%A0.txt?v=1#top", "/tmp/\xe4\xbd\xa0.txt"},
      {"asset://localhost/%2Ftmp%2F..%2Fetc%2Fpasswd", "/tmp/../etc/passwd"},  // the scope resolves
      {"asset://example.com/%2Fetc%2Fpasswd", std::nullopt},
      {"asset:///%2Fetc%2Fpasswd", std::nullopt},
      {"asset://localhost/%2Ftmp%2Fa%00b", std::nullopt},
      {"asset://localhost/%2Ftmp%2Fa%zz", std::nullopt},
      {"asset://localhost", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asset_file_path(c.uri), c.path) << c.uri;
  }
}

TEST(ParseRange, SingleRangesAreServedOthersGetTheWholeFile) {
  using enum RangeOutcome;
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    RangeAnswer answer;
  };
  const Case cases[] = {
      {std::nullopt, 100, {whole, 0, 0}},
      {"bytes=0-", 100, {partial, 0, 100}},
      {"bytes=10-19", 100, {partial, 10, 10}},
      {"bytes=90-200", 100, {partial, 90, 10}},  // the end is clipped to the file
      {"bytes=-30", 100, {partial, 70, 30}},
      {"bytes=-300", 100, {partial, 0, 100}},
      {" bytes=5-5 ", 100, {partial, 5, 1}},
      {"bytes=100-", 100, {unsatisfiable, 0, 0}},
      {"bytes=-0", 100, {unsatisfiable, 0, 0}},
      {"bytes=20-10", 100, {whole, 0, 0}},  // malformed: ignored
      {"bytes=0-1,5-6", 100, {whole, 0, 0}},
      {"items=0-1", 100, {whole, 0, 0}},
      {"bytes=a-b", 100, {whole, 0, 0}},
      {"bytes=0-", 0, {whole, 0, 0}},  // an empty file is sent whole
      {"bytes=18446744073709551615-", 100, {unsatisfiable, 0, 0}},
      {"bytes=99999999999999999999-", 100, {whole, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_range(c.header, c.size), c.answer) << c.header.value_or("(none)");
  }
}

}  // namespace
}  // namespace velqo::platform::gtk
