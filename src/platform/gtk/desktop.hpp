// The desktop services on GTK 3: message dialogs, the file chooser (through the desktop portal
// where there is one), the CLIPBOARD selection, and notifications through the session bus's
// org.freedesktop.Notifications service (GDBus).
//
// GTK work runs on the thread that made the GtkDesktop (the main thread); calls from other
// threads are handed to its main loop. Completions run on the main thread. Once the GtkDesktop
// is gone, completions still pending are dropped without running.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/desktop.hpp"

typedef struct _GtkWindow GtkWindow;

namespace velqo::platform::gtk {

struct DesktopOptions {
  // The program's name as the notification service shows it.
  std::string app_name;
  // The GTK window of a label, or null; called on the main thread. Dialogs are shown over it.
  std::function<GtkWindow*(std::string_view label)> window_of;
};

class GtkDesktop final : public Desktop {
 public:
  // On the main thread, after GTK has been initialised.
  explicit GtkDesktop(DesktopOptions options);
  ~GtkDesktop() override;

  void show_message(std::string_view window, MessageDialog dialog, MessageDone done) override;
  void show_open(std::string_view window, OpenDialog dialog, OpenDone done) override;
  void show_save(std::string_view window, SaveDialog dialog, SaveDone done) override;
  void read_text(TextDone done) override;
  void read_image(ImageDone done) override;
  void write_text(std::string text, Done done) override;
  void write_html(std::string html, std::optional<std::string> alt_text, Done done) override;
  void write_image(RgbaImage image, Done done) override;
  void clear_clipboard(Done done) override;
  void notify(Notification notification, Done done) override;

 private:
  // Runs the job now on the main thread, or hands it to the main loop from another thread;
  // a job that comes due once this desktop is gone does not run.
  void on_main(std::move_only_function<void()> job);
  [[nodiscard]] GtkWindow* parent(std::string_view label) const;

  DesktopOptions m_options;
  std::thread::id m_main_thread;
  // Expires with the desktop; completions hold it weakly.
  std::shared_ptr<const int> m_alive;
};

}  // namespace velqo::platform::gtk
