// The CLIPBOARD selection. Reads ask the owner (another program, or this one) and answer in
// the callback; writes take ownership and serve the data from this process on request.
#include <gtk/gtk.h>

#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/gtk/desktop_parts.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace velqo::platform::gtk::desktop_parts {
namespace {

GtkClipboard* clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD)
                            : nullptr;
}

Result<void> no_display() {
  return std::unexpected(std::string("the clipboard is not available without a display"));
}

// The pixbuf's pixels as tightly packed straight RGBA.
RgbaImage to_rgba(GdkPixbuf* source) {
  GObjectPtr<GdkPixbuf> with_alpha = gdk_pixbuf_get_has_alpha(source)
                                         ? retain(source)
                                         : adopt(gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0));
  GdkPixbuf* pixbuf = with_alpha.get();
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const std::size_t row = std::size_t{image.width} * 4;
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.rgba.resize(row * image.height);
  for (std::size_t y = 0; y < image.height; ++y)
    std::memcpy(image.rgba.data() + y * row, pixels + y * stride, row);
  return image;
}

// Clipboard data served by this process: the HTML, and the text for programs that want text.
struct HtmlData {
  std::string html;
  std::string text;
};

enum TargetInfo : guint { html_target = 1, text_target = 2 };

void get_html(GtkClipboard* /*clipboard*/, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* content = static_cast<const HtmlData*>(data);
  if (info == html_target) {
    gtk_selection_data_set(selection, gdk_atom_intern_static_string("text/html"), 8,
                           reinterpret_cast<const guchar*>(content->html.data()),
                           static_cast<gint>(content->html.size()));
  } else {
    gtk_selection_data_set_text(selection, content->text.data(),
                                static_cast<gint>(content->text.size()));
  }
}

void clear_html(GtkClipboard* /*clipboard*/, gpointer data) {
  std::unique_ptr<HtmlData> content(static_cast<HtmlData*>(data));
}

}  // namespace

void read_text(TextDone done) {
  GtkClipboard* board = clipboard();
  if (board == nullptr) {
    done(std::unexpected(no_display().error()));
    return;
  }
  auto pending = std::make_unique<TextDone>(std::move(done));
  gtk_clipboard_request_text(
      board,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<TextDone> done(static_cast<TextDone*>(data));
        if (text != nullptr)
          (*done)(std::string(text));
        else
          (*done)(std::unexpected(std::string(kClipboardHoldsNoText)));
      },
      pending.release());
}

void read_image(ImageDone done) {
  GtkClipboard* board = clipboard();
  if (board == nullptr) {
    done(std::unexpected(no_display().error()));
    return;
  }
  auto pending = std::make_unique<ImageDone>(std::move(done));
  gtk_clipboard_request_image(
      board,
      [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
        std::unique_ptr<ImageDone> done(static_cast<ImageDone*>(data));
        if (pixbuf != nullptr && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
            gdk_pixbuf_get_bits_per_sample(pixbuf) == 8)
          (*done)(to_rgba(pixbuf));
        else
          (*done)(std::unexpected(std::string(kClipboardHoldsNoImage)));
      },
      pending.release());
}

void write_text(const std::string& text, Done done) {
  GtkClipboard* board = clipboard();
  if (board == nullptr) {
    done(no_display());
    return;
  }
  gtk_clipboard_set_text(board, text.data(), static_cast<gint>(text.size()));
  done({});
}

void write_html(std::string html, std::optional<std::string> alt_text, Done done) {
  GtkClipboard* board = clipboard();
  if (board == nullptr) {
    done(no_display());
    return;
  }
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, html_target);
  gtk_target_list_add_text_targets(list, text_target);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);

  auto content = std::make_unique<HtmlData>();
  content->text = alt_text ? std::move(*alt_text) : html;
  content->html = std::move(html);
  // On success the clipboard owns `content` and frees it through clear_html.
  const bool taken = gtk_clipboard_set_with_data(board, targets, static_cast<guint>(count),
                                                 &get_html, &clear_html, content.get()) != FALSE;
  gtk_target_table_free(targets, count);
  if (!taken) {
    done(std::unexpected(std::string("the clipboard could not be taken over")));
    return;
  }
  (void)content.release();
  done({});
}

void write_image(const RgbaImage& image, Done done) {
  GtkClipboard* board = clipboard();
  if (board == nullptr) {
    done(no_display());
    return;
  }
  const std::size_t row = std::size_t{image.width} * 4;
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 ||
      image.height > INT_MAX || image.rgba.size() != row * image.height) {
    done(std::unexpected(std::string("the image's size does not match its pixels")));
    return;
  }
  GObjectPtr<GdkPixbuf> pixbuf = adopt(gdk_pixbuf_new(
      GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width), static_cast<int>(image.height)));
  if (!pixbuf) {
    done(std::unexpected(std::string("the image is too large")));
    return;
  }
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  for (std::size_t y = 0; y < image.height; ++y)
    std::memcpy(pixels + y * stride, image.rgba.data() + y * row, row);
  gtk_clipboard_set_image(board, pixbuf.get());
  done({});
}

void clear_clipboard(Done done) {
  GtkClipboard* board = clipboard();
  if (board == nullptr) {
    done(no_display());
    return;
  }
  // Clearing gives up only a selection this process owns; taking it over first leaves the
  // clipboard without an owner, and so empty, whoever filled it.
  gtk_clipboard_set_text(board, "", 0);
  gtk_clipboard_clear(board);
  done({});
}

}  // namespace velqo::platform::gtk::desktop_parts
