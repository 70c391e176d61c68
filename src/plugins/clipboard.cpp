// The clipboard plugin: text, HTML and images on the desktop's clipboard. Images travel as
// straight RGBA with their size; a page may also hand over an encoded image file (PNG, JPEG,
// ...), which is decoded here first.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/runtime.hpp"
#include "platform/arguments.hpp"
#include "platform/desktop.hpp"
#include "plugins/catalogue.hpp"

namespace velqo::plugins {
namespace {

struct ImageArgs {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace
}  // namespace velqo::plugins

namespace velqo::core::json {

template <>
struct Record<plugins::ImageArgs> {
  static constexpr std::string_view name = "Image";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields = std::make_tuple(field("rgba", &plugins::ImageArgs::rgba),
                                                 field("width", &plugins::ImageArgs::width),
                                                 field("height", &plugins::ImageArgs::height));
};

}  // namespace velqo::core::json

namespace velqo::plugins {
namespace {

using platform::RgbaImage;

// Images with more pixels than this are refused before their pixels are allocated.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;

struct Unref {
  void operator()(gpointer object) const noexcept {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

Result<platform::Desktop*> desktop_of(const Call& call) {
  if (call.services.desktop == nullptr)
    return std::unexpected(std::string("the clipboard is not available"));
  return call.services.desktop;
}

// Answers the deferred call once the clipboard has done its part.
platform::Done answer_null(platform::Resolver resolver) {
  return [resolver = std::move(resolver)](Result<void> done) mutable {
    if (done)
      resolver.resolve(null_answer());
    else
      resolver.reject_text(done.error());
  };
}

Result<RgbaImage> checked(ImageArgs args) {
  const std::uint64_t pixels = std::uint64_t{args.width} * args.height;
  if (args.width == 0 || args.height == 0)
    return std::unexpected(std::string("the image has no pixels"));
  if (pixels > kMaxPixels) return std::unexpected(std::string("the image is too large"));
  if (args.rgba.size() != pixels * 4)
    return std::unexpected("the image's RGBA data must hold " + std::to_string(pixels * 4) +
                           " bytes for " + std::to_string(args.width) + " x " +
                           std::to_string(args.height) + " pixels, not " +
                           std::to_string(args.rgba.size()));
  return RgbaImage{.width = args.width, .height = args.height, .rgba = std::move(args.rgba)};
}

// An encoded image file as RGBA.
Result<RgbaImage> decode(const std::vector<std::uint8_t>& bytes) {
  Owned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  bool too_large = false;
  // Told the size before the pixels are allocated: a huge one is shrunk to nothing and refused.
  g_signal_connect(
      loader.get(), "size-prepared",
      G_CALLBACK(+[](GdkPixbufLoader* self, gint width, gint height, gpointer data) {
        if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPixels) {
          *static_cast<bool*>(data) = true;
          gdk_pixbuf_loader_set_size(self, 1, 1);
        }
      }),
      &too_large);
  GError* error = nullptr;
  bool read = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error) != FALSE;
  // A loader is always closed, also after a failed write.
  read = gdk_pixbuf_loader_close(loader.get(), read ? &error : nullptr) != FALSE && read;
  if (!read) {
    std::string text = "the image cannot be read";
    if (error != nullptr) {
      text += ": ";
      text += error->message;
      g_error_free(error);
    }
    return std::unexpected(std::move(text));
  }
  if (too_large) return std::unexpected(std::string("the image is too large"));
  GdkPixbuf* source = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (source == nullptr || gdk_pixbuf_get_colorspace(source) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(source) != 8)
    return std::unexpected(std::string("the image cannot be read"));
  Owned<GdkPixbuf> pixbuf(gdk_pixbuf_get_has_alpha(source)
                              ? GDK_PIXBUF(g_object_ref(source))
                              : gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0));
  if (!pixbuf) return std::unexpected(std::string("the image is too large"));
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf.get()));
  const std::size_t row = std::size_t{image.width} * 4;
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  image.rgba.resize(row * image.height);
  for (std::size_t y = 0; y < image.height; ++y)
    std::memcpy(image.rgba.data() + y * row, pixels + y * stride, row);
  return image;
}

// The image of a write_image call: {image: {rgba, width, height}}, {image: [encoded file]}, or
// the encoded file as the call's raw body.
Result<RgbaImage> image_of(const Call& call) {
  if (const auto* body = std::get_if<core::json::Bytes>(&call.payload())) return decode(*body);
  const auto value = VELQO_TRY(call.arg<core::json::Value>("image"));
  if (value.is_array()) {
    auto bytes = core::json::read<std::vector<std::uint8_t>>(value);
    if (!bytes)
      return std::unexpected(platform::argument_error(call.key(), "image", bytes.error().message));
    return decode(*bytes);
  }
  auto args = core::json::read<ImageArgs>(value);
  if (!args)
    return std::unexpected(platform::argument_error(call.key(), "image", args.error().message));
  return checked(std::move(*args));
}

using Clipboard = Read<desktop_of>;

Answer read_text(Call& call, platform::Desktop* desktop) {
  desktop->read_text([resolver = call.defer()](Result<std::string> text) mutable {
    if (text)
      resolver.resolve(json_text(*text));
    else
      resolver.reject_text(text.error());
  });
  return null_answer();
}

Answer write_text(Call& call, platform::Desktop* desktop, std::string text) {
  desktop->write_text(std::move(text), answer_null(call.defer()));
  return null_answer();
}

Answer write_html(Call& call, platform::Desktop* desktop, std::string html,
                  std::optional<std::string> alt_text) {
  desktop->write_html(std::move(html), std::move(alt_text), answer_null(call.defer()));
  return null_answer();
}

// {width, height, rgba: [bytes]}
Answer read_image(Call& call, platform::Desktop* desktop) {
  Services& services = call.services;
  desktop->read_image([&services, resolver = call.defer()](Result<RgbaImage> image) mutable {
    if (!image) {
      resolver.reject_text(image.error());
      return;
    }
    // Megabytes of JSON are written on the blocking pool, away from the main thread.
    services.runtime.spawn_blocking(
        [resolver = std::move(resolver), image = std::move(*image)]() mutable {
          core::json::Writer w;
          w.begin_object()
              .member("width", image.width)
              .member("height", image.height)
              .member("rgba", image.rgba)
              .end_object();
          resolver.resolve(std::move(w).take());
        });
  });
  return null_answer();
}

// On the blocking pool: the image may need decoding, and its pixels come as a long array.
Answer write_image(Call& call, platform::Desktop* desktop, RgbaImage image) {
  desktop->write_image(std::move(image), answer_null(call.defer()));
  return null_answer();
}

Answer clear(Call& call, platform::Desktop* desktop) {
  desktop->clear_clipboard(answer_null(call.defer()));
  return null_answer();
}

constexpr Command kCommands[] = {
    {"plugin:clipboard-manager|clear", Runs::inline_call, &bind<clear, Clipboard>},
    {"plugin:clipboard-manager|read_image", Runs::inline_call, &bind<read_image, Clipboard>},
    {"plugin:clipboard-manager|read_text", Runs::inline_call, &bind<read_text, Clipboard>},
    {"plugin:clipboard-manager|write_html", Runs::inline_call,
     &bind<write_html, Clipboard, Arg<"html", std::string>,
           Arg<"altText", std::optional<std::string>>>},
    {"plugin:clipboard-manager|write_image", Runs::blocking,
     &bind<write_image, Clipboard, Read<image_of>>},
    {"plugin:clipboard-manager|write_text", Runs::inline_call,
     &bind<write_text, Clipboard, Arg<"text", std::string>>},
};

}  // namespace

std::span<const Command> clipboard_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
