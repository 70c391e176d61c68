// The clipboard commands with the headless desktop's clipboard: what each write leaves there,
// what the reads answer, and how images are taken from RGBA or from an encoded file.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "desktop_fixture.hpp"

namespace velqo::test {
namespace {

using Clipboard = platform::HeadlessDesktop::Clipboard;
using platform::RgbaImage;

std::string byte_list(const std::vector<std::uint8_t>& bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ",";
    text += std::to_string(bytes[i]);
  }
  return text + "]";
}

// Three pixels in a row, one of them half transparent.
const RgbaImage kPicture{
    .width = 3, .height = 1, .rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255}};

// The picture as a PNG file.
std::vector<std::uint8_t> png_of(const RgbaImage& image) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                     static_cast<int>(image.height));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::copy_n(image.rgba.data() + y * image.width * 4, image.width * 4,
                gdk_pixbuf_get_pixels(pixbuf) + y * stride);
  gchar* buffer = nullptr;
  gsize size = 0;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  EXPECT_TRUE(saved);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  return bytes;
}

using ClipboardTest = DesktopFixture;

TEST_F(ClipboardTest, TextWrittenIsTheTextRead) {
  EXPECT_EQ(call("plugin:clipboard-manager|write_text", R"({"text": "Grüße, 世界"})"),
            resolved("null"));
  EXPECT_EQ(desktop.clipboard(), Clipboard{.text = "Grüße, 世界"});
  EXPECT_EQ(call("plugin:clipboard-manager|read_text", "{}"), resolved(R"("Grüße, 世界")"));
}

TEST_F(ClipboardTest, ReadingWhatTheClipboardDoesNotHoldIsRefused) {
  EXPECT_EQ(call("plugin:clipboard-manager|read_text", "{}"),
            rejected(platform::kClipboardHoldsNoText));
  desktop.set_clipboard({.text = "copied elsewhere"});
  EXPECT_EQ(call("plugin:clipboard-manager|read_image", "{}"),
            rejected(platform::kClipboardHoldsNoImage));
  EXPECT_EQ(call("plugin:clipboard-manager|read_text", "{}"), resolved(R"("copied elsewhere")"));
}

TEST_F(ClipboardTest, HtmlCarriesItsAlternativeTextOrElseItself) {
  EXPECT_EQ(call("plugin:clipboard-manager|write_html",
                 R"({"html": "<b>bold</b> move", "altText": "bold move"})"),
            resolved("null"));
  EXPECT_EQ(desktop.clipboard(), (Clipboard{.text = "bold move", .html = "<b>bold</b> move"}));
  EXPECT_EQ(call("plugin:clipboard-manager|read_text", "{}"), resolved(R"("bold move")"));

  EXPECT_EQ(call("plugin:clipboard-manager|write_html", R"({"html": "<i>x</i>"})"),
            resolved("null"));
  EXPECT_EQ(desktop.clipboard(), (Clipboard{.text = "<i>x</i>", .html = "<i>x</i>"}));
}

TEST_F(ClipboardTest, ClearLeavesNothing) {
  desktop.set_clipboard({.text = "t", .html = "<p>t</p>", .image = kPicture});
  EXPECT_EQ(call("plugin:clipboard-manager|clear", "{}"), resolved("null"));
  EXPECT_EQ(desktop.clipboard(), Clipboard{});
  EXPECT_EQ(call("plugin:clipboard-manager|read_text", "{}"),
            rejected(platform::kClipboardHoldsNoText));
}

TEST_F(ClipboardTest, AnRgbaImageGoesThereAndComesBack) {
  const std::string image =
      R"({"rgba": )" + byte_list(kPicture.rgba) + R"(, "width": 3, "height": 1})";
  EXPECT_EQ(call("plugin:clipboard-manager|write_image", R"({"image": )" + image + "}"),
            resolved("null"));
  EXPECT_EQ(desktop.clipboard(), Clipboard{.image = kPicture});
  EXPECT_EQ(call("plugin:clipboard-manager|read_image", "{}"),
            resolved(R"({"width":3,"height":1,"rgba":)" + byte_list(kPicture.rgba) + "}"));
}

TEST_F(ClipboardTest, AnEncodedImageIsDecodedFirst) {
  const std::vector<std::uint8_t> png = png_of(kPicture);
  // As an argument...
  EXPECT_EQ(call("plugin:clipboard-manager|write_image", R"({"image": )" + byte_list(png) + "}"),
            resolved("null"));
  EXPECT_EQ(desktop.clipboard(), Clipboard{.image = kPicture});
  // ... and as the call's raw body.
  desktop.set_clipboard({});
  auto pending = shell.call("plugin:clipboard-manager|write_image", core::json::Bytes(png));
  EXPECT_EQ(answer_of(pending), resolved("null"));
  EXPECT_EQ(desktop.clipboard(), Clipboard{.image = kPicture});
}

TEST_F(ClipboardTest, ImagesThatDoNotAddUpAreRefusedAndLeaveTheClipboard) {
  desktop.set_clipboard({.text = "kept"});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"image": {"rgba": [1, 2, 3, 4], "width": 2, "height": 1}})",
       "the image's RGBA data must hold 8 bytes for 2 x 1 pixels, not 4"},
      {R"({"image": {"rgba": [], "width": 0, "height": 0}})", "the image has no pixels"},
      {R"({"image": {"rgba": [], "width": 65536, "height": 65536}})", "the image is too large"},
      {R"({"image": {"rgba": [1, 2, 3, 4], "width": 1}})",
       "invalid args `image` for command `plugin:clipboard-manager|write_image`: missing field "
       "`height`"},
  };
  for (const auto& [args, error] : cases)
    EXPECT_EQ(call("plugin:clipboard-manager|write_image", args), rejected(error)) << args;

  const auto garbage = call("plugin:clipboard-manager|write_image", R"({"image": [1, 2, 3]})");
  EXPECT_EQ(garbage.outcome, platform::Outcome::reject);
  EXPECT_TRUE(garbage.json.starts_with(R"("the image cannot be read)")) << garbage.json;
  EXPECT_EQ(desktop.clipboard(), Clipboard{.text = "kept"});
}

TEST_F(ClipboardTest, WithoutADesktopTheClipboardIsRefused) {
  services.desktop = nullptr;
  EXPECT_EQ(call("plugin:clipboard-manager|read_text", "{}"),
            rejected("the clipboard is not available"));
  EXPECT_EQ(call("plugin:clipboard-manager|write_text", R"({"text": "t"})"),
            rejected("the clipboard is not available"));
}

}  // namespace
}  // namespace velqo::test
