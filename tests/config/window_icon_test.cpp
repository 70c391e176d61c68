// The default window icon is the icon set's 32x32 image, decoded into straight RGBA.
#include "config/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_context.hpp"

namespace velqo::config {
namespace {

// The PNG decoded here, rows from top to bottom without the row padding.
std::vector<std::uint8_t> decode_png(const std::string& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  EXPECT_NE(pixbuf, nullptr) << (error != nullptr ? error->message : "");
  if (pixbuf == nullptr) {
    g_error_free(error);
    return {};
  }
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y)
    rgba.insert(rgba.end(), pixels + y * stride, pixels + y * stride + 4 * 32);
  g_object_unref(pixbuf);
  return rgba;
}

TEST(ConfigWindowIcon, IsTheDecoded32PixelImage) {
  const AppContext context = build_app_context();
  const WindowIcon& icon = context.window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  const std::vector<std::uint8_t> decoded = decode_png(VELQO_ICONS_DIR "/32x32.png");
  EXPECT_TRUE(std::ranges::equal(icon.rgba, decoded));
}

TEST(ConfigWindowIcon, PixelsStayInPlace) {
  // Every context refers to the same bytes in the program's data: nothing is copied.
  const AppContext first = build_app_context();
  const AppContext second = build_app_context();
  EXPECT_EQ(first.window_icon.rgba.data(), second.window_icon.rgba.data());
  EXPECT_EQ(first.window_icon.rgba.data(), window_icon().rgba.data());
}

TEST(ConfigWindowIcon, AlphaIsStraight) {
  // The rounded corners fade out over coloured pixels: straight alpha keeps a colour brighter
  // than its alpha there, which a premultiplied copy could not hold.
  const WindowIcon icon = window_icon();
  bool transparent = false;
  bool straight = false;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    const std::uint8_t alpha = icon.rgba[i + 3];
    transparent = transparent || alpha == 0;
    if (alpha > 0 && alpha < 255)
      straight = straight || std::max({icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2]}) > alpha;
  }
  EXPECT_TRUE(transparent);
  EXPECT_TRUE(straight);
}

}  // namespace
}  // namespace velqo::config
