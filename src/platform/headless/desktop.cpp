#include "platform/headless/desktop.hpp"

#include <utility>

namespace velqo::platform {
namespace {

// Takes the oldest waiting completion, under the caller's lock.
template <class Done>
Done take_oldest(std::deque<Done>& waiting) {
  if (waiting.empty()) return nullptr;
  Done done = std::move(waiting.front());
  waiting.pop_front();
  return done;
}

}  // namespace

std::vector<HeadlessDesktop::Request<MessageDialog>> HeadlessDesktop::message_requests() const {
  std::lock_guard lock(m_mutex);
  return m_messages;
}

std::vector<HeadlessDesktop::Request<OpenDialog>> HeadlessDesktop::open_requests() const {
  std::lock_guard lock(m_mutex);
  return m_opens;
}

std::vector<HeadlessDesktop::Request<SaveDialog>> HeadlessDesktop::save_requests() const {
  std::lock_guard lock(m_mutex);
  return m_saves;
}

std::size_t HeadlessDesktop::open_dialogs() const {
  std::lock_guard lock(m_mutex);
  return m_open_messages.size() + m_open_opens.size() + m_open_saves.size();
}

bool HeadlessDesktop::answer_message(std::optional<std::size_t> button) {
  MessageDone done;
  {
    std::lock_guard lock(m_mutex);
    done = take_oldest(m_open_messages);
  }
  if (!done) return false;
  done(button);
  return true;
}

bool HeadlessDesktop::answer_open(std::optional<std::vector<std::filesystem::path>> paths) {
  OpenDone done;
  {
    std::lock_guard lock(m_mutex);
    done = take_oldest(m_open_opens);
  }
  if (!done) return false;
  done(std::move(paths));
  return true;
}

bool HeadlessDesktop::answer_save(std::optional<std::filesystem::path> path) {
  SaveDone done;
  {
    std::lock_guard lock(m_mutex);
    done = take_oldest(m_open_saves);
  }
  if (!done) return false;
  done(std::move(path));
  return true;
}

void HeadlessDesktop::fail_next_dialog(std::string error) {
  std::lock_guard lock(m_mutex);
  m_dialog_failure = std::move(error);
}

std::optional<std::string> HeadlessDesktop::take_dialog_failure() {
  return std::exchange(m_dialog_failure, std::nullopt);
}

void HeadlessDesktop::show_message(std::string_view window, MessageDialog dialog,
                                   MessageDone done) {
  std::unique_lock lock(m_mutex);
  m_messages.push_back({std::string(window), std::move(dialog)});
  if (auto failure = take_dialog_failure()) {
    lock.unlock();
    done(std::unexpected(std::move(*failure)));
    return;
  }
  m_open_messages.push_back(std::move(done));
}

void HeadlessDesktop::show_open(std::string_view window, OpenDialog dialog, OpenDone done) {
  std::unique_lock lock(m_mutex);
  m_opens.push_back({std::string(window), std::move(dialog)});
  if (auto failure = take_dialog_failure()) {
    lock.unlock();
    done(std::unexpected(std::move(*failure)));
    return;
  }
  m_open_opens.push_back(std::move(done));
}

void HeadlessDesktop::show_save(std::string_view window, SaveDialog dialog, SaveDone done) {
  std::unique_lock lock(m_mutex);
  m_saves.push_back({std::string(window), std::move(dialog)});
  if (auto failure = take_dialog_failure()) {
    lock.unlock();
    done(std::unexpected(std::move(*failure)));
    return;
  }
  m_open_saves.push_back(std::move(done));
}

HeadlessDesktop::Clipboard HeadlessDesktop::clipboard() const {
  std::lock_guard lock(m_mutex);
  return m_clipboard;
}

void HeadlessDesktop::set_clipboard(Clipboard content) {
  std::lock_guard lock(m_mutex);
  m_clipboard = std::move(content);
}

void HeadlessDesktop::read_text(TextDone done) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(m_mutex);
    text = m_clipboard.text;
  }
  if (text)
    done(std::move(*text));
  else
    done(std::unexpected(std::string(kClipboardHoldsNoText)));
}

void HeadlessDesktop::read_image(ImageDone done) {
  std::optional<RgbaImage> image;
  {
    std::lock_guard lock(m_mutex);
    image = m_clipboard.image;
  }
  if (image)
    done(std::move(*image));
  else
    done(std::unexpected(std::string(kClipboardHoldsNoImage)));
}

void HeadlessDesktop::write_text(std::string text, Done done) {
  {
    std::lock_guard lock(m_mutex);
    m_clipboard = {.text = std::move(text)};
  }
  done({});
}

void HeadlessDesktop::write_html(std::string html, std::optional<std::string> alt_text, Done done) {
  {
    std::lock_guard lock(m_mutex);
    m_clipboard = {.text = alt_text.value_or(html), .html = std::move(html)};
  }
  done({});
}

void HeadlessDesktop::write_image(RgbaImage image, Done done) {
  {
    std::lock_guard lock(m_mutex);
    m_clipboard = {.image = std::move(image)};
  }
  done({});
}

void HeadlessDesktop::clear_clipboard(Done done) {
  {
    std::lock_guard lock(m_mutex);
    m_clipboard = {};
  }
  done({});
}

std::vector<Notification> HeadlessDesktop::notifications() const {
  std::lock_guard lock(m_mutex);
  return m_notifications;
}

void HeadlessDesktop::fail_notifications(std::optional<std::string> error) {
  std::lock_guard lock(m_mutex);
  m_notify_failure = std::move(error);
}

void HeadlessDesktop::notify(Notification notification, Done done) {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(m_mutex);
    failure = m_notify_failure;
    if (!failure) m_notifications.push_back(std::move(notification));
  }
  if (failure)
    done(std::unexpected(std::move(*failure)));
  else
    done({});
}

}  // namespace velqo::platform
