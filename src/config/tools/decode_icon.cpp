// Build tool: decodes a square PNG of the icon set into straight RGBA bytes (rows from top to
// bottom) and writes them as a C++ array, so that the program carries the window icon's pixels
// in its read-only data.
//
//   velqo_decode_icon <input.png> <size> <output.inc>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, Unref>;

int fail(const std::string& text) {
  std::fprintf(stderr, "velqo_decode_icon: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: velqo_decode_icon <input.png> <size> <output.inc>");
  const std::string input = argv[1];
  const int size = std::atoi(argv[2]);
  const std::string output = argv[3];

  GError* error = nullptr;
  PixbufPtr decoded(gdk_pixbuf_new_from_file(input.c_str(), &error));
  if (!decoded) {
    const std::string reason = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail("cannot decode " + input + ": " + reason);
  }
  if (gdk_pixbuf_get_width(decoded.get()) != size || gdk_pixbuf_get_height(decoded.get()) != size)
    return fail(input + " is not " + argv[2] + "x" + argv[2] + " pixels");
  if (gdk_pixbuf_get_colorspace(decoded.get()) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(decoded.get()) != 8)
    return fail(input + " is not 8-bit RGB");
  // GdkPixbuf keeps alpha straight; an image without alpha gets an opaque one.
  PixbufPtr pixbuf(gdk_pixbuf_get_has_alpha(decoded.get())
                       ? GDK_PIXBUF(g_object_ref(decoded.get()))
                       : gdk_pixbuf_add_alpha(decoded.get(), FALSE, 0, 0, 0));

  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << "// Generated from " << input << "; do not edit.\n#pragma once\n#include <array>\n"
      << "#include <cstdint>\n\ninline constexpr std::array<std::uint8_t, " << size * size * 4
      << "> window_icon_pixels = {\n";
  char byte[8];
  for (int y = 0; y < size; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < size * 4; ++x) {
      std::snprintf(byte, sizeof byte, "0x%02x,", row[x]);
      out << (x % 16 == 0 ? "    " : " ") << byte << (x % 16 == 15 ? "\n" : "");
    }
  }
  out << "};\n";
  out.close();
  if (!out) return fail("cannot write " + output);
  return 0;
}
