// Desktop services without a desktop, for tests: dialogs are recorded and stay open until the
// test answers them, the clipboard is a value in memory, and notifications are recorded.
// Completions run on the thread that finishes the operation: the caller's for the clipboard
// and notifications, the answering test's for dialogs.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.hpp"
#include "platform/desktop.hpp"

namespace velqo::platform {

class HeadlessDesktop final : public Desktop {
 public:
  // A dialog as the program asked for it, with the label of the window it belongs to.
  template <class Dialog>
  struct Request {
    std::string window;
    Dialog dialog;
    friend bool operator==(const Request&, const Request&) = default;
  };

  // What the clipboard holds; absent members are formats it does not offer.
  struct Clipboard {
    std::optional<std::string> text{};
    std::optional<std::string> html{};
    std::optional<RgbaImage> image{};
    friend bool operator==(const Clipboard&, const Clipboard&) = default;
  };

  HeadlessDesktop() = default;
  ~HeadlessDesktop() override = default;

  // --- Dialogs, answered by the test ---
  // Every dialog shown, in order, answered or not.
  [[nodiscard]] std::vector<Request<MessageDialog>> message_requests() const;
  [[nodiscard]] std::vector<Request<OpenDialog>> open_requests() const;
  [[nodiscard]] std::vector<Request<SaveDialog>> save_requests() const;
  // Dialogs of any kind still open.
  [[nodiscard]] std::size_t open_dialogs() const;
  // Closes the oldest open dialog of that kind with this answer; false when none is open.
  bool answer_message(std::optional<std::size_t> button);
  bool answer_open(std::optional<std::vector<std::filesystem::path>> paths);
  bool answer_save(std::optional<std::filesystem::path> path);
  // The next dialog (of any kind) cannot be shown: its completion gets this error at once.
  void fail_next_dialog(std::string error);

  // --- The clipboard ---
  [[nodiscard]] Clipboard clipboard() const;
  // What another program put there.
  void set_clipboard(Clipboard content);

  // --- Notifications ---
  [[nodiscard]] std::vector<Notification> notifications() const;
  // Every later notification fails with this text (nothing: they are shown again).
  void fail_notifications(std::optional<std::string> error);

  // --- Desktop ---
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
  struct Dialogs {
    std::vector<Request<MessageDialog>> messages;
    std::vector<Request<OpenDialog>> opens;
    std::vector<Request<SaveDialog>> saves;
    // The completions of the dialogs still open, oldest first.
    std::deque<MessageDone> open_messages;
    std::deque<OpenDone> open_opens;
    std::deque<SaveDone> open_saves;
    std::optional<std::string> next_failure;
  };
  struct Notices {
    std::vector<Notification> shown;
    std::optional<std::string> failure;
  };

  // Records the dialog; it stays open, or fails at once when a failure was set for it.
  template <class Dialog, class Completion>
  void show(std::vector<Request<Dialog>> Dialogs::*requests,
            std::deque<Completion> Dialogs::*waiting, std::string_view window, Dialog dialog,
            Completion done);
  // Closes the oldest open dialog of a kind with this answer.
  template <class Completion, class Answer>
  bool answer(std::deque<Completion> Dialogs::*waiting, Answer answer);

  core::Guarded<Dialogs> m_dialogs;
  core::Guarded<Clipboard> m_clipboard;
  core::Guarded<Notices> m_notices;
};

}  // namespace velqo::platform
