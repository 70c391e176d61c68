// The dialog commands on the GTK desktop under a private X server: the real dialogs appear
// over the calling window with what the page asked for, and the test answers them the way a
// user does.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "desktop_gtk_fixture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::test {
namespace {

namespace fs = std::filesystem;

class GtkDialogTest : public GtkDesktopFixture {
 protected:
  GtkDialogTest() {
    m_main = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_main, "main");
    gtk_widget_show(GTK_WIDGET(m_main));
    windows = [this](std::string_view label) { return label == "main" ? m_main : nullptr; };
  }
  ~GtkDialogTest() override { gtk_widget_destroy(GTK_WIDGET(m_main)); }

  // The shown toplevel window of that type, or null.
  static GtkWindow* shown_window(GType type) {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item != nullptr; item = item->next) {
      if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) &&
          gtk_widget_get_visible(GTK_WIDGET(item->data)))
        found = GTK_WINDOW(item->data);
    }
    g_list_free(all);
    return found;
  }

  static GtkWindow* wait_for_window(GType type) {
    GtkWindow* found = nullptr;
    pump_until([&] { return (found = shown_window(type)) != nullptr; });
    return found;
  }

  static std::vector<std::string> buttons_of(GtkDialog* dialog) {
    std::vector<std::string> labels;
    for (gint i = 0;; ++i) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, i);
      if (button == nullptr) return labels;
      labels.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
    }
  }

  static std::string text_of(GtkWidget* dialog) {
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
  }

  static std::optional<std::string> filename_of(GtkWindow* chooser) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    if (name == nullptr) return std::nullopt;
    std::string out = name;
    g_free(name);
    return out;
  }

  GtkWindow* m_main = nullptr;
  TempDir m_temp;
  fs::path m_folder = m_temp.path();
};

TEST_F(GtkDialogTest, AQuestionAppearsOverTheCallingWindowAndAnswersTheClick) {
  auto pending = shell.call("plugin:dialog|ask", R"({"message": "Delete the draft?",
      "title": "Drafts", "kind": "error", "yesLabel": "Delete", "noLabel": "Keep_it"})");
  GtkWindow* dialog = wait_for_window(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(dialog), m_main);
  EXPECT_TRUE(gtk_window_get_modal(dialog));
  EXPECT_STREQ(gtk_window_get_title(dialog), "Drafts");
  EXPECT_EQ(text_of(GTK_WIDGET(dialog)), "Delete the draft?");
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(dialog, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_ERROR);
  // The underscore is shown as written.
  EXPECT_EQ(buttons_of(GTK_DIALOG(dialog)), (std::vector<std::string>{"Keep_it", "Delete"}));
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 1)));
  ASSERT_TRUE(pump_until(
      [&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(pending.get(), resolved("true"));
  EXPECT_EQ(shown_window(GTK_TYPE_MESSAGE_DIALOG), nullptr);
}

TEST_F(GtkDialogTest, AMessageClosedWithoutAButtonAnswersItsCancelLabel) {
  // From a window that has no GTK window here: a dialog of its own.
  auto pending = shell.call(
      "plugin:dialog|message",
      R"({"message": "Unsaved", "okLabel": "Save", "cancelLabel": "Discard"})", "splashscreen");
  GtkWindow* dialog = wait_for_window(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(dialog), nullptr);
  EXPECT_EQ(buttons_of(GTK_DIALOG(dialog)), (std::vector<std::string>{"Discard", "Save"}));
  gtk_window_close(dialog);
  ASSERT_TRUE(pump_until(
      [&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(pending.get(), resolved(R"("Discard")"));
}

TEST_F(GtkDialogTest, TheFileChooserStartsAtTheDefaultPathAndGrantsTheChosenFile) {
  ASSERT_FALSE(m_folder.empty());
  const fs::path file = m_folder / "notes.txt";
  std::ofstream(file) << "x";
  auto pending =
      shell.call("plugin:dialog|open",
                 R"({"options": {"title": "Open notes", "defaultPath": ")" + file.native() +
                     R"(", "filters": [{"name": "Text", "extensions": ["txt"]}]}})");
  GtkWindow* chooser = wait_for_window(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(chooser), m_main);
  EXPECT_STREQ(gtk_window_get_title(chooser), "Open notes");
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Text");
  // The file is selected once its folder has loaded.
  ASSERT_TRUE(pump_until([&] { return filename_of(chooser) == file.native(); }));
  EXPECT_FALSE(shell.is_allowed_in_fs_scope(file));

  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until(
      [&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(pending.get(), resolved(core::json::quote(file.native())));
  EXPECT_TRUE(shell.is_allowed_in_fs_scope(file));
}

TEST_F(GtkDialogTest, SavingSuggestsTheNameAndCancellingAnswersNull) {
  ASSERT_FALSE(m_folder.empty());
  const fs::path target = m_folder / "report.csv";
  auto pending = shell.call("plugin:dialog|save",
                            R"({"options": {"defaultPath": ")" + target.native() + R"("}})");
  GtkWindow* chooser = wait_for_window(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SAVE);
  ASSERT_TRUE(pump_until([&] { return filename_of(chooser) == target.native(); }));

  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until(
      [&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(pending.get(), resolved("null"));
  EXPECT_FALSE(shell.is_allowed_in_fs_scope(target));
}

}  // namespace
}  // namespace velqo::test
