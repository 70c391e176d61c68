// The clipboard commands on the GTK desktop under a private X server (Xvfb): what the page
// copies reaches another X client through the X server, and what that client copies reaches
// the page.
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop_gtk_fixture.hpp"

// GTK, fontconfig and GLib keep allocations for the life of the process on purpose. (One
// definition for the whole test program.)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libX11.so\n"
         "leak:_dl_init\n";
}

namespace velqo::test {
namespace {

using platform::RgbaImage;

const RgbaImage kPicture{
    .width = 2, .height = 2, .rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 9, 9, 9, 0}};

std::string byte_list(const std::vector<std::uint8_t>& bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i)
    text += (i == 0 ? "" : ",") + std::to_string(bytes[i]);
  return text + "]";
}

class GtkClipboardTest : public GtkDesktopFixture {
 protected:
  static void SetUpTestSuite() {
    GtkDesktopFixture::SetUpTestSuite();
    // A second connection to the X server plays the other program.
    if (s_other == nullptr) s_other = gdk_display_open(s_display->name().c_str());
    ASSERT_NE(s_other, nullptr);
  }

  static GtkClipboard* other_clipboard() {
    return gtk_clipboard_get_for_display(s_other, GDK_SELECTION_CLIPBOARD);
  }

  // What the other program gets for a target of the clipboard (nothing: the clipboard has none).
  static std::optional<std::string> other_reads(const char* target) {
    struct Read {
      bool done = false;
      std::optional<std::string> data;
    } read;
    gtk_clipboard_request_contents(
        other_clipboard(), gdk_atom_intern(target, FALSE),
        [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
          auto* r = static_cast<Read*>(data);
          const gint length = gtk_selection_data_get_length(selection);
          if (length >= 0) {
            const guchar* bytes = gtk_selection_data_get_data(selection);
            r->data =
                std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
          }
          r->done = true;
        },
        &read);
    EXPECT_TRUE(pump_until([&] { return read.done; }));
    return read.data;
  }

  static std::optional<std::string> other_reads_text() {
    struct Read {
      bool done = false;
      std::optional<std::string> text;
    } read;
    gtk_clipboard_request_text(
        other_clipboard(),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto* r = static_cast<Read*>(data);
          if (text != nullptr) r->text = text;
          r->done = true;
        },
        &read);
    EXPECT_TRUE(pump_until([&] { return read.done; }));
    return read.text;
  }

  static std::optional<RgbaImage> other_reads_image() {
    struct Read {
      bool done = false;
      std::optional<RgbaImage> image;
    } read;
    gtk_clipboard_request_image(
        other_clipboard(),
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
          auto* r = static_cast<Read*>(data);
          r->done = true;
          if (pixbuf == nullptr || !gdk_pixbuf_get_has_alpha(pixbuf)) return;
          RgbaImage image{.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf)),
                          .height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf)),
                          .rgba = {}};
          const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
          for (std::uint32_t y = 0; y < image.height; ++y) {
            const guint8* row = pixels + y * gdk_pixbuf_get_rowstride(pixbuf);
            image.rgba.insert(image.rgba.end(), row, row + image.width * 4);
          }
          r->image = std::move(image);
        },
        &read);
    EXPECT_TRUE(pump_until([&] { return read.done; }));
    return read.image;
  }

  static void other_copies_text(const char* text) {
    gtk_clipboard_set_text(other_clipboard(), text, -1);
    gdk_display_flush(s_other);
  }

  static inline GdkDisplay* s_other = nullptr;
};

TEST_F(GtkClipboardTest, TextCrossesToAndFromAnotherProgram) {
  EXPECT_EQ(run("plugin:clipboard-manager|write_text", R"({"text": "vom Programm: Grüße"})"),
            resolved("null"));
  EXPECT_EQ(other_reads_text(), "vom Programm: Grüße");

  other_copies_text("from elsewhere 世界");
  EXPECT_EQ(run("plugin:clipboard-manager|read_text", "{}"), resolved(R"("from elsewhere 世界")"));
}

TEST_F(GtkClipboardTest, HtmlIsOfferedAsHtmlAndAsText) {
  EXPECT_EQ(run("plugin:clipboard-manager|write_html",
                R"({"html": "<b>bold</b> move", "altText": "bold move"})"),
            resolved("null"));
  EXPECT_EQ(other_reads("text/html"), "<b>bold</b> move");
  EXPECT_EQ(other_reads_text(), "bold move");
  EXPECT_EQ(run("plugin:clipboard-manager|read_text", "{}"), resolved(R"("bold move")"));
}

TEST_F(GtkClipboardTest, ImagesCrossWithTheirPixels) {
  const std::string image =
      R"({"image": {"rgba": )" + byte_list(kPicture.rgba) + R"(, "width": 2, "height": 2}})";
  EXPECT_EQ(run("plugin:clipboard-manager|write_image", image), resolved("null"));
  EXPECT_EQ(other_reads_image(), kPicture);
  EXPECT_EQ(other_reads_text(), std::nullopt);
  EXPECT_EQ(run("plugin:clipboard-manager|read_image", "{}"),
            resolved(R"({"width":2,"height":2,"rgba":)" + byte_list(kPicture.rgba) + "}"));
}

TEST_F(GtkClipboardTest, ClearEmptiesWhatAnotherProgramCopied) {
  other_copies_text("a password");
  ASSERT_EQ(run("plugin:clipboard-manager|read_text", "{}"), resolved(R"("a password")"));
  EXPECT_EQ(run("plugin:clipboard-manager|clear", "{}"), resolved("null"));
  EXPECT_EQ(other_reads_text(), std::nullopt);
  EXPECT_EQ(run("plugin:clipboard-manager|read_text", "{}"),
            rejected(platform::kClipboardHoldsNoText));
  EXPECT_EQ(run("plugin:clipboard-manager|read_image", "{}"),
            rejected(platform::kClipboardHoldsNoImage));
}

}  // namespace
}  // namespace velqo::test
