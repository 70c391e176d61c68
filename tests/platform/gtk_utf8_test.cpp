// The GTK shell hands text to GLib and GTK through core/utf8 (NUL and ill-formed bytes as
// faults, one U+FFFD a byte); GLib's own g_utf8_validate and g_utf8_make_valid are the
// reference for what those C interfaces accept.
#include <glib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace velqo::platform::gtk {
namespace {

namespace utf8 = core::utf8;

std::string glib_make_valid(const std::string& bytes) {
  GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return valid.get();
}

bool glib_validate(const std::string& bytes) {
  return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) != FALSE;
}

void expect_same_as_glib(const std::string& bytes) {
  EXPECT_EQ(utf8::lossy(bytes, utf8::Replace::each_byte, utf8::Nul::fault), glib_make_valid(bytes))
      << testing::PrintToString(bytes);
  EXPECT_EQ(utf8::is_valid(bytes, utf8::Nul::fault), glib_validate(bytes))
      << testing::PrintToString(bytes);
}

TEST(GtkUtf8Test, AgreesWithGlibOnChosenTexts) {
  const std::vector<std::string> cases = {
      "",
      "plain ascii",
      "中文标题",
      std::string("a\0b", 3),
      std::string("\0", 1),
      "\xC0\xAF",                  // overlong '/'
      "\xE0\x80\xAF",              // overlong, three bytes
      "\xED\xA0\x80",              // surrogate
      "\xF4\x90\x80\x80",          // above U+10FFFF
      "\xF0\x9F\x98\x80",          // U+1F600
      "\xF0\x9F\x98",              // cut by the end
      "ab\xE4\xB8",                // cut by the end after text
      "\xE4\xB8\x41\xE6\x96\x87",  // a cut sequence followed by text
      "\xFF\xFE\x80\xBF",
      "\xC2\x80\xC2\x9F",  // C1 controls are valid
      "\xEF\xBF\xBD",      // U+FFFD itself
  };
  for (const auto& bytes : cases) expect_same_as_glib(bytes);
}

TEST(GtkUtf8Test, AgreesWithGlibOnEveryOneAndTwoByteText) {
  for (int a = 0; a < 256; ++a) {
    expect_same_as_glib(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
      if (utf8::lossy(bytes, utf8::Replace::each_byte, utf8::Nul::fault) !=
              glib_make_valid(bytes) ||
          utf8::is_valid(bytes, utf8::Nul::fault) != glib_validate(bytes)) {
        expect_same_as_glib(bytes);
        return;
      }
    }
  }
}

TEST(GtkUtf8Test, AgreesWithGlibAfterEveryLeadByte) {
  // Each lead byte with the edges of each second-byte range, then a third and fourth byte.
  const unsigned char seconds[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90,
                                   0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  const unsigned char tails[] = {0x00, 0x41, 0x80, 0xBF, 0xC0};
  for (int lead = 0xC0; lead < 256; ++lead)
    for (unsigned char second : seconds)
      for (unsigned char third : tails)
        for (unsigned char fourth : tails) {
          const std::string bytes{static_cast<char>(lead), static_cast<char>(second),
                                  static_cast<char>(third), static_cast<char>(fourth)};
          expect_same_as_glib(bytes);
          expect_same_as_glib(bytes.substr(0, 3));
        }
}

}  // namespace
}  // namespace velqo::platform::gtk
