// The GTK work behind GtkDesktop, one function per operation. Main thread only; each runs its
// completion exactly once, possibly before it returns.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkFileChooser GtkFileChooser;

namespace velqo::platform::gtk::desktop_parts {

// Dialogs (desktop_dialogs.cpp); `parent` may be null.
void show_message(GtkWindow* parent, MessageDialog dialog, MessageDone done);
void show_open(GtkWindow* parent, OpenDialog dialog, OpenDone done);
void show_save(GtkWindow* parent, SaveDialog dialog, SaveDone done);
// The local paths of the files a chooser returned; a file without one (a remote location) is
// left out, as it cannot be opened by path.
[[nodiscard]] std::vector<std::filesystem::path> chosen_paths(GtkFileChooser* chooser);

// The clipboard (desktop_clipboard.cpp).
void read_text(TextDone done);
void read_image(ImageDone done);
void write_text(const std::string& text, Done done);
void write_html(std::string html, std::optional<std::string> alt_text, Done done);
void write_image(const RgbaImage& image, Done done);
void clear_clipboard(Done done);

// Notifications (desktop_notify.cpp).
void notify(const std::string& app_name, Notification notification, Done done);

}  // namespace velqo::platform::gtk::desktop_parts
