// Images as resources: made from RGBA bytes or decoded from PNG, JPEG and ICO files (written
// here by GdkPixbuf), by bytes or by a path within the file-system scope.
#include "plugins/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/json_write.hpp"
#include "plugin_fixture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::plugins {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::PluginFixture;

// Pixels with every kind of alpha, so that a premultiplied or reordered copy would show.
Bytes sample_rgba(int width, int height) {
  Bytes rgba;
  for (int i = 0; i < width * height; ++i) {
    rgba.push_back(static_cast<std::uint8_t>(40 * i + 10));
    rgba.push_back(static_cast<std::uint8_t>(200 - 30 * i));
    rgba.push_back(static_cast<std::uint8_t>(90 + 7 * i));
    rgba.push_back(static_cast<std::uint8_t>(i == 0 ? 0 : i == 1 ? 255 : 64 + 20 * i));
  }
  return rgba;
}

// The pixels saved as a file of that format by GdkPixbuf.
Bytes encode(const Bytes& rgba, int width, int height, const char* format, bool alpha = true) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int channels = alpha ? 4 : 3;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c)
        pixels[y * stride + x * channels + c] = rgba[(y * width + x) * 4 + c];
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr);
  g_object_unref(pixbuf);
  EXPECT_TRUE(saved) << format;
  Bytes bytes(buffer, buffer + size);
  g_free(buffer);
  return bytes;
}

std::string json_bytes(const Bytes& bytes) {
  core::json::Writer out;
  out.value(bytes);
  return std::move(out).take();
}

class ImageCommands : public PluginFixture {
 protected:
  // The resource id of a successful call.
  std::string made(const std::string& key, const std::string& args) {
    const platform::CallAnswer answer = call(key, args);
    EXPECT_EQ(answer.outcome, platform::Outcome::resolve) << answer.json;
    return answer.json;
  }
  platform::CallAnswer rgba_of(const std::string& rid) {
    return call("plugin:image|rgba", R"({"rid": )" + rid + "}");
  }
  platform::CallAnswer size_of(const std::string& rid) {
    return call("plugin:image|size", R"({"rid": )" + rid + "}");
  }
};

TEST_F(ImageCommands, RgbaBytesRoundTrip) {
  const Bytes rgba = sample_rgba(3, 2);
  const std::string rid =
      made("plugin:image|new", R"({"rgba": )" + json_bytes(rgba) + R"(, "width": 3, "height": 2})");
  EXPECT_EQ(size_of(rid), resolved(R"({"width":3,"height":2})"));
  EXPECT_EQ(rgba_of(rid), resolved(json_bytes(rgba)));

  EXPECT_EQ(call("plugin:image|new", R"({"rgba": [1, 2, 3], "width": 1, "height": 1})"),
            rejected("the RGBA data holds 3 bytes, but a 1x1 image needs 4"));
}

TEST_F(ImageCommands, PngAndIcoDecodeToTheSamePixels) {
  const Bytes rgba = sample_rgba(4, 3);
  for (const char* format : {"png", "ico"}) {
    const Bytes file = encode(rgba, 4, 3, format);
    const std::string rid =
        made("plugin:image|from_bytes", R"({"bytes": )" + json_bytes(file) + "}");
    EXPECT_EQ(size_of(rid), resolved(R"({"width":4,"height":3})")) << format;
    EXPECT_EQ(rgba_of(rid), resolved(json_bytes(rgba))) << format;
  }
}

TEST_F(ImageCommands, JpegGetsAnOpaqueAlpha) {
  const Bytes file = encode(sample_rgba(2, 2), 2, 2, "jpeg", false);
  const std::string rid = made("plugin:image|from_bytes", R"({"bytes": )" + json_bytes(file) + "}");
  EXPECT_EQ(size_of(rid), resolved(R"({"width":2,"height":2})"));
  const platform::CallAnswer answer = rgba_of(rid);
  auto pixels = core::json::parse(answer.json);
  ASSERT_TRUE(pixels && pixels->is_array());
  const core::json::Array values = pixels->expanded_array();
  ASSERT_EQ(values.size(), 16u);
  for (std::size_t i = 3; i < values.size(); i += 4) EXPECT_EQ(values[i].as_unsigned(), 255u);
}

TEST_F(ImageCommands, OtherFormatsAndBrokenFilesAreRefused) {
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(call("plugin:image|from_bytes", R"({"bytes": )" + json_bytes(gif) + "}"),
            rejected("unsupported image format: only PNG, JPEG and ICO"));
  EXPECT_EQ(call("plugin:image|from_bytes", R"({"bytes": []})"),
            rejected("unsupported image format: only PNG, JPEG and ICO"));
}

TEST_F(ImageCommands, AFileThatEndsEarlyIsRefused) {
  const auto from_bytes = [this](const Bytes& file, std::size_t cut) {
    const Bytes truncated(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    return call("plugin:image|from_bytes", R"({"bytes": )" + json_bytes(truncated) + "}");
  };
  // GdkPixbuf takes PNG and ICO files cut in the middle of their pixels without complaint and
  // leaves the rows it never reached as it found the memory: they must not come back as pixels.
  for (const char* format : {"png", "ico"}) {
    const Bytes file = encode(sample_rgba(16, 16), 16, 16, format);
    for (const std::size_t cut : {file.size() / 2, file.size() * 3 / 4}) {
      EXPECT_EQ(from_bytes(file, cut),
                rejected("cannot decode the image: the image data ends early"))
          << format << " cut at " << cut;
    }
  }
  const Bytes jpeg = encode(sample_rgba(16, 16), 16, 16, "jpeg", false);
  const platform::CallAnswer answer = from_bytes(jpeg, jpeg.size() / 2);
  EXPECT_EQ(answer.outcome, platform::Outcome::reject);
  EXPECT_TRUE(answer.json.starts_with("\"cannot decode the image: ")) << answer.json;
}

TEST_F(ImageCommands, FromPathStaysInsideTheFileSystemScope) {
  test::TempDir home;
  test::ScopedEnv env;
  env.set("HOME", home.path().string());
  const Bytes rgba = sample_rgba(2, 1);
  const fs::path direct = home.path() / "picture.png";
  const fs::path deeper = home.path() / "pictures" / "picture.png";
  fs::create_directory(deeper.parent_path());
  for (const fs::path& path : {direct, deeper}) {
    const Bytes file = encode(rgba, 2, 1, "png");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
  }
  const auto from_path = [this](const fs::path& path) {
    return call("plugin:image|from_path", R"({"path": )" + core::json::quote(path.string()) + "}");
  };

  const platform::CallAnswer inside = from_path(direct);
  ASSERT_EQ(inside.outcome, platform::Outcome::resolve) << inside.json;
  EXPECT_EQ(rgba_of(inside.json), resolved(json_bytes(rgba)));

  EXPECT_EQ(from_path(deeper), rejected("forbidden path: " + deeper.string()));
  EXPECT_EQ(from_path("picture.png"), rejected("forbidden path: picture.png"));
  // A file the program allowed at run time.
  ASSERT_TRUE(shell.allow_file_in_fs_scope(deeper));
  EXPECT_EQ(from_path(deeper).outcome, platform::Outcome::resolve);
}

TEST_F(ImageCommands, AClosedImageIsGone) {
  const std::string rid =
      made("plugin:image|new", R"({"rgba": [1, 2, 3, 4], "width": 1, "height": 1})");
  EXPECT_EQ(call("plugin:resources|close", R"({"rid": )" + rid + "}"), resolved("null"));
  EXPECT_EQ(size_of(rid), rejected("no image with resource id " + rid));
  // An id of another kind of resource is no image either.
  const auto other = services.resources.add(std::make_shared<int>(1));
  EXPECT_EQ(rgba_of(std::to_string(other)),
            rejected("no image with resource id " + std::to_string(other)));
}

}  // namespace
}  // namespace velqo::plugins
