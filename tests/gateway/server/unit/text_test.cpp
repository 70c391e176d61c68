// Decoding, UTF-8 checks, debug quoting and file names of the gateway's routes.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/server/cache_routes.hpp"
#include "gateway/server/text.hpp"

namespace velqo::gateway::server {
namespace {

TEST(TextTest, PercentDecodingLeavesWhatIsNotAnEscape) {
  EXPECT_EQ(percent_decode("a%20b%2fc%2F%41+%"), "a b/c/A+%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%4g"), "%zz%4g");
  EXPECT_EQ(percent_decode("%%41"), "%A");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

TEST(TextTest, Utf8FaultsAreMeasuredAsTheDecoderReportsThem) {
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"plain", std::nullopt},
      {"\xE6\x8A\xA5", std::nullopt},
      {"\xF0\x9F\x98\x80", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\xE6\x41", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"a\xE6\x8A\x41", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"xy\xE6\x8A", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto error = core::utf8::check(c.bytes);
    EXPECT_EQ(error ? std::optional(error->describe()) : std::nullopt, c.error);
  }
}

TEST(TextTest, LossyTextReplacesEachFaultOnce) {
  EXPECT_EQ(core::utf8::lossy("a\xFF\xFE"
                              "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(core::utf8::lossy("a\xE6\x8A"
                              "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(core::utf8::lossy("end\xE6\x8A"), "end\xEF\xBF\xBD");
  EXPECT_EQ(core::utf8::lossy("\xE6\x8A\xA5"), "\xE6\x8A\xA5");
  EXPECT_EQ(core::utf8::count_chars("a\xE6\x8A\xA5\xF0\x9F\x98\x80"), 3u);
}

TEST(TextTest, DebugFormEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_quoted("C:\\a \"b\"\n\t\x01\x7F\xC2\x85\xE6\x8A\xA5"),
            "\"C:\\\\a \\\"b\\\"\\n\\t\\u{1}\\u{7f}\\u{85}\xE6\x8A\xA5\"");
  EXPECT_EQ(debug_quoted(std::string("a\0b", 3)), "\"a\\0b\"");
}

TEST(TextTest, FileNamesAndExtensions) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
    std::optional<std::string> extension;
  };
  const std::vector<Case> cases = {
      {"/home/me/report.pdf", "report.pdf", "pdf"},
      {"/home/me/archive.tar.gz", "archive.tar.gz", "gz"},
      {"/home/me/dir/", "dir", std::nullopt},
      {"/home/me/dir/.", "dir", std::nullopt},
      {"/home/me/.bashrc", ".bashrc", std::nullopt},
      {"/home/me/name.", "name.", ""},
      {"/home/..", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"relative", "relative", std::nullopt},
      {"C:\\Users\\a.txt", "C:\\Users\\a.txt", "txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto name = file_name_of(c.path);
    EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, c.name);
    const auto ext = name ? extension_of(*name) : std::nullopt;
    EXPECT_EQ(ext ? std::optional<std::string>(*ext) : std::nullopt, c.extension);
  }
}

TEST(TextTest, MediaTypes) {
  EXPECT_EQ(document_media_type("PDF"), "application/pdf");
  EXPECT_EQ(document_media_type("Markdown"), "text/markdown");
  EXPECT_EQ(document_media_type("png"), "application/octet-stream");
  EXPECT_EQ(file_media_type("png"), "image/png");
  EXPECT_EQ(file_media_type("PNG"), "application/octet-stream");
  EXPECT_EQ(file_media_type(std::nullopt), "application/octet-stream");
  EXPECT_EQ(file_media_type("epub"), "application/epub+zip");
}

TEST(TextTest, ExtendedFileNames) {
  EXPECT_EQ(extended_filename("A-z_0.~ \xE6\x8A\xA5%\""),
            "filename*=UTF-8''A-z_0.~%20%E6%8A%A5%25%22");
  EXPECT_TRUE(needs_extended_filename("a\"b"));
  EXPECT_TRUE(needs_extended_filename("a\\b"));
  EXPECT_TRUE(needs_extended_filename("a\rb"));
  EXPECT_FALSE(needs_extended_filename("a b;c.txt"));
}

TEST(IoErrorKindTest, NamesTheCommonKinds) {
  EXPECT_EQ(io_error_kind(ENOENT), "NotFound");
  EXPECT_EQ(io_error_kind(EACCES), "PermissionDenied");
  EXPECT_EQ(io_error_kind(EISDIR), "IsADirectory");
  EXPECT_EQ(io_error_kind(EPROTO), "Uncategorized");
}

}  // namespace
}  // namespace velqo::gateway::server
