// "plugin:image|...": images as resources, made from RGBA bytes or decoded (GdkPixbuf) from
// image files given as bytes or by path.
#include "plugins/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "core/json_write.hpp"
#include "plugins/catalogue.hpp"
#include "plugins/fs_scope.hpp"

namespace velqo::plugins {
namespace {

namespace fs = std::filesystem;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref>;

std::string gerror_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// The loader for the file's format, by its signature.
const char* format_of(std::span<const std::uint8_t> bytes) {
  auto starts_with = [&bytes](std::initializer_list<std::uint8_t> signature) {
    return bytes.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin());
  };
  if (starts_with({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})) return "png";
  if (starts_with({0xff, 0xd8, 0xff})) return "jpeg";
  if (starts_with({0x00, 0x00, 0x01, 0x00})) return "ico";
  return nullptr;
}

struct RowSpan {
  int first;
  int count;
};

void note_rows(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer spans) {
  static_cast<std::vector<RowSpan>*>(spans)->push_back({y, height});
}

bool covers_every_row(const std::vector<RowSpan>& spans, int height) {
  std::vector<bool> rows(static_cast<std::size_t>(std::max(height, 0)), false);
  for (const RowSpan& span : spans) {
    for (int y = std::max(span.first, 0); y < std::min(span.first + span.count, height); ++y)
      rows[static_cast<std::size_t>(y)] = true;
  }
  return std::ranges::all_of(rows, [](bool row) { return row; });
}

}  // namespace

std::expected<Image, std::string> image_from_rgba(std::vector<std::uint8_t> rgba,
                                                  std::uint32_t width, std::uint32_t height) {
  const std::uint64_t needed = 4ull * width * height;
  if (rgba.size() != needed) {
    return std::unexpected("the RGBA data holds " + std::to_string(rgba.size()) + " bytes, but a " +
                           std::to_string(width) + "x" + std::to_string(height) + " image needs " +
                           std::to_string(needed));
  }
  return Image{width, height, std::move(rgba)};
}

std::expected<Image, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  const char* format = format_of(bytes);
  if (format == nullptr)
    return std::unexpected(std::string("unsupported image format: only PNG, JPEG and ICO"));
  GError* error = nullptr;
  GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(format, &error));
  if (!loader) return std::unexpected("cannot decode the image: " + gerror_text(error));
  // The loaders accept a file that ends early and leave the missing rows as they found the
  // memory; every row must have been decoded.
  std::vector<RowSpan> decoded_rows;
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(&note_rows), &decoded_rows);
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error) != FALSE;
  // Closed in any case, so that the loader has finished when it is released.
  GError* close_error = nullptr;
  const bool closed =
      gdk_pixbuf_loader_close(loader.get(), written ? &close_error : nullptr) != FALSE;
  if (!written) return std::unexpected("cannot decode the image: " + gerror_text(error));
  if (!closed) return std::unexpected("cannot decode the image: " + gerror_text(close_error));
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (decoded == nullptr) return std::unexpected(std::string("cannot decode the image: no pixels"));
  if (!covers_every_row(decoded_rows, gdk_pixbuf_get_height(decoded)))
    return std::unexpected(std::string("cannot decode the image: the image data ends early"));
  if (gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(decoded) != 8)
    return std::unexpected(std::string("cannot decode the image: not 8-bit RGB"));

  // GdkPixbuf keeps alpha straight; an image without alpha gets an opaque one.
  GPtr<GdkPixbuf> pixbuf(gdk_pixbuf_get_has_alpha(decoded)
                             ? GDK_PIXBUF(g_object_ref(decoded))
                             : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!pixbuf) return std::unexpected(std::string("cannot decode the image: out of memory"));
  const auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf.get()));
  const auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf.get()));
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  Image image{width, height, {}};
  image.rgba.reserve(4ull * width * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const guchar* row = pixels + y * stride;
    image.rgba.insert(image.rgba.end(), row, row + 4ull * width);
  }
  return image;
}

namespace {

std::string rid_answer(ResourceTable::Id id) {
  return std::to_string(id);
}

// The `rid` argument: an image the page holds.
Result<std::shared_ptr<Image>> image_of(Call& call) {
  const auto rid = VELQO_TRY(call.arg<ResourceTable::Id>("rid"));
  auto image = call.services.resources.get<Image>(rid);
  if (!image) return std::unexpected("no image with resource id " + std::to_string(rid));
  return image;
}
using HeldImage = Read<image_of>;

Answer add_image(Call& call, Result<Image> image) {
  return rid_answer(
      call.services.resources.add(std::make_shared<Image>(VELQO_TRY(std::move(image)))));
}

Answer new_image(Call& call, std::vector<std::uint8_t> rgba, std::uint32_t width,
                 std::uint32_t height) {
  return add_image(call, image_from_rgba(std::move(rgba), width, height));
}

Answer from_bytes(Call& call, std::vector<std::uint8_t> bytes) {
  return add_image(call, decode_image(bytes));
}

// The path must pass the file-system plugin's scope: its global scope, or a file the program
// allowed at run time.
Answer from_path(Call& call, std::string text) {
  const fs::path path(text);
  if (!fs_scope_admits(call.services, path)) return std::unexpected("forbidden path: " + text);

  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + text + ": " + core::os_error_text(errno));
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("cannot read " + text + ": " + core::os_error_text(errno));
  return add_image(call, decode_image(bytes));
}

Answer rgba(Call&, std::shared_ptr<Image> image) {
  core::json::Writer out;
  out.value(image->rgba);
  return std::move(out).take();
}

Answer size(Call&, std::shared_ptr<Image> image) {
  core::json::Writer out;
  out.begin_object().member("width", image->width).member("height", image->height).end_object();
  return std::move(out).take();
}

using Bytes = std::vector<std::uint8_t>;

constexpr Command kCommands[] = {
    {"plugin:image|from_bytes", Runs::blocking, &bind<from_bytes, Arg<"bytes", Bytes>>},
    {"plugin:image|from_path", Runs::blocking, &bind<from_path, Arg<"path", std::string>>},
    {"plugin:image|new", Runs::blocking,
     &bind<new_image, Arg<"rgba", Bytes>, Arg<"width", std::uint32_t>,
           Arg<"height", std::uint32_t>>},
    {"plugin:image|rgba", Runs::blocking, &bind<rgba, HeldImage>},
    {"plugin:image|size", Runs::inline_call, &bind<size, HeldImage>},
};

}  // namespace

std::span<const Command> image_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
