// Message dialogs and the file chooser, shown without a nested main loop: the answer comes from
// the "response" signal.
#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/utf8.hpp"
#include "platform/gtk/desktop_parts.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace velqo::platform::gtk::desktop_parts {
namespace {

namespace fs = std::filesystem;
using Chosen = std::optional<std::vector<fs::path>>;

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// --- Message dialogs ---

struct PendingMessage {
  MessageDone done;
};

void free_pending_message(gpointer data, GClosure* /*closure*/) {
  std::unique_ptr<PendingMessage> pending(static_cast<PendingMessage*>(data));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingMessage*>(data);
  MessageDone done = std::exchange(pending->done, nullptr);
  // Buttons answer their index; closing the window (or Escape) answers a negative response.
  std::optional<std::size_t> pressed;
  if (response >= 0) pressed = static_cast<std::size_t>(response);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `pending`
  if (done) done(pressed);
}

// --- The file chooser ---

// "*.[pP][nN][gG]": GTK 3 matches patterns case-sensitively, and "PNG" is still a png.
std::string pattern_for(std::string_view extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) != 0) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(
        gtk_filter,
        core::utf8::lossy(filter.name, core::utf8::Replace::each_byte, core::utf8::Nul::fault)
            .c_str());
    for (const std::string& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, pattern_for(extension).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

// A folder starts the chooser there; a file starts it in the file's folder, at the file (or,
// when saving, with its name filled in). A relative path can only be a name to save under.
void start_at(GtkFileChooser* chooser, const fs::path& path, GtkFileChooserAction action) {
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  if (!path.is_absolute()) {
    if (saving && !path.filename().empty())
      gtk_file_chooser_set_current_name(
          chooser, core::utf8::lossy(path.filename().native(), core::utf8::Replace::each_byte,
                                     core::utf8::Nul::fault)
                       .c_str());
    return;
  }
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (fs::is_directory(path.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  if (saving) {
    if (!path.filename().empty())
      gtk_file_chooser_set_current_name(
          chooser, core::utf8::lossy(path.filename().native(), core::utf8::Replace::each_byte,
                                     core::utf8::Nul::fault)
                       .c_str());
  } else if (fs::exists(path, ec)) {
    gtk_file_chooser_select_filename(chooser, path.c_str());
  }
}

struct PendingChooser {
  GObjectPtr<GtkFileChooserNative> chooser;
  std::move_only_function<void(Chosen)> answer;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
  g_signal_handlers_disconnect_by_data(dialog, data);
  Chosen chosen;
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_paths(GTK_FILE_CHOOSER(dialog));
  auto answer = std::move(pending->answer);
  pending.reset();  // the chooser goes with its last reference
  answer(std::move(chosen));
}

struct ChooserSetup {
  const std::optional<std::string>& title;
  GtkFileChooserAction action;
  Selection selection;
  const std::vector<FileFilter>& filters;
  const std::optional<fs::path>& default_path;
};

[[nodiscard]] bool show_chooser(GtkWindow* parent, const ChooserSetup& setup,
                                std::move_only_function<void(Chosen)> answer) {
  const std::string title =
      setup.title
          ? core::utf8::lossy(*setup.title, core::utf8::Replace::each_byte, core::utf8::Nul::fault)
          : std::string();
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      setup.title ? title.c_str() : nullptr, parent, setup.action, nullptr, nullptr);
  if (native == nullptr) return false;
  auto pending = std::make_unique<PendingChooser>();
  pending->chooser = adopt(native);
  pending->answer = std::move(answer);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, setup.selection == Selection::multiple);
  if (setup.action == GTK_FILE_CHOOSER_ACTION_SAVE)
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (setup.action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) add_filters(chooser, setup.filters);
  if (setup.default_path) start_at(chooser, *setup.default_path, setup.action);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);
  g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return true;
}

constexpr std::string_view kCannotShow = "the file dialog cannot be shown";

}  // namespace

std::vector<fs::path> chosen_paths(GtkFileChooser* chooser) {
  std::vector<fs::path> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    GCharPtr path(g_file_get_path(G_FILE(item->data)));
    if (path) paths.emplace_back(path.get());
  }
  g_slist_free_full(files, g_object_unref);
  return paths;
}

void show_message(GtkWindow* parent, MessageDialog dialog, MessageDone done) {
  const auto flags = parent != nullptr
                         ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                         : GtkDialogFlags(0);
  GtkWidget* widget = gtk_message_dialog_new(
      parent, flags, message_type(dialog.kind), GTK_BUTTONS_NONE, "%s",
      core::utf8::lossy(dialog.message, core::utf8::Replace::each_byte, core::utf8::Nul::fault)
          .c_str());
  if (widget == nullptr) {
    done(std::unexpected(std::string("the message dialog cannot be shown")));
    return;
  }
  if (dialog.title)
    gtk_window_set_title(
        GTK_WINDOW(widget),
        core::utf8::lossy(*dialog.title, core::utf8::Replace::each_byte, core::utf8::Nul::fault)
            .c_str());
  if (parent == nullptr) gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);
  for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
    // A plain label: an underscore in the page's text is shown, not taken as a mnemonic.
    GtkWidget* button = gtk_button_new_with_label(
        core::utf8::lossy(dialog.buttons[i], core::utf8::Replace::each_byte, core::utf8::Nul::fault)
            .c_str());
    gtk_widget_set_can_default(button, TRUE);
    gtk_widget_show(button);
    gtk_dialog_add_action_widget(GTK_DIALOG(widget), button, static_cast<gint>(i));
  }
  if (!dialog.buttons.empty())
    gtk_dialog_set_default_response(GTK_DIALOG(widget),
                                    static_cast<gint>(dialog.buttons.size() - 1));
  auto pending = std::make_unique<PendingMessage>();
  pending->done = std::move(done);
  g_signal_connect_data(widget, "response", G_CALLBACK(on_message_response), pending.release(),
                        &free_pending_message, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(widget));
}

void show_open(GtkWindow* parent, OpenDialog dialog, OpenDone done) {
  const ChooserSetup setup{
      .title = dialog.title,
      .action = dialog.target == PickTarget::folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                     : GTK_FILE_CHOOSER_ACTION_OPEN,
      .selection = dialog.selection,
      .filters = dialog.filters,
      .default_path = dialog.default_path,
  };
  auto shared = std::make_shared<OpenDone>(std::move(done));
  const bool shown =
      show_chooser(parent, setup, [shared](Chosen chosen) { (*shared)(std::move(chosen)); });
  if (!shown) (*shared)(std::unexpected(std::string(kCannotShow)));
}

void show_save(GtkWindow* parent, SaveDialog dialog, SaveDone done) {
  const ChooserSetup setup{
      .title = dialog.title,
      .action = GTK_FILE_CHOOSER_ACTION_SAVE,
      .selection = Selection::single,
      .filters = dialog.filters,
      .default_path = dialog.default_path,
  };
  auto shared = std::make_shared<SaveDone>(std::move(done));
  const bool shown = show_chooser(parent, setup, [shared](Chosen chosen) {
    std::optional<fs::path> path;
    if (chosen && !chosen->empty()) path = std::move(chosen->front());
    (*shared)(std::move(path));
  });
  if (!shown) (*shared)(std::unexpected(std::string(kCannotShow)));
}

}  // namespace velqo::platform::gtk::desktop_parts
