#include "platform/headless/desktop.hpp"

#include <utility>

namespace velqo::platform {

std::vector<HeadlessDesktop::Request<MessageDialog>> HeadlessDesktop::message_requests() const {
  return m_dialogs.lock()->messages;
}

std::vector<HeadlessDesktop::Request<OpenDialog>> HeadlessDesktop::open_requests() const {
  return m_dialogs.lock()->opens;
}

std::vector<HeadlessDesktop::Request<SaveDialog>> HeadlessDesktop::save_requests() const {
  return m_dialogs.lock()->saves;
}

std::size_t HeadlessDesktop::open_dialogs() const {
  const auto dialogs = m_dialogs.lock();
  return dialogs->open_messages.size() + dialogs->open_opens.size() + dialogs->open_saves.size();
}

template <class Completion, class Answer>
bool HeadlessDesktop::answer(std::deque<Completion> Dialogs::*waiting, Answer answer) {
  Completion done = m_dialogs.with([waiting](Dialogs& dialogs) -> Completion {
    std::deque<Completion>& open = dialogs.*waiting;
    if (open.empty()) return nullptr;
    Completion oldest = std::move(open.front());
    open.pop_front();
    return oldest;
  });
  if (!done) return false;
  done(std::move(answer));
  return true;
}

bool HeadlessDesktop::answer_message(std::optional<std::size_t> button) {
  return answer(&Dialogs::open_messages, button);
}

bool HeadlessDesktop::answer_open(std::optional<std::vector<std::filesystem::path>> paths) {
  return answer(&Dialogs::open_opens, std::move(paths));
}

bool HeadlessDesktop::answer_save(std::optional<std::filesystem::path> path) {
  return answer(&Dialogs::open_saves, std::move(path));
}

void HeadlessDesktop::fail_next_dialog(std::string error) {
  m_dialogs.lock()->next_failure = std::move(error);
}

template <class Dialog, class Completion>
void HeadlessDesktop::show(std::vector<Request<Dialog>> Dialogs::*requests,
                           std::deque<Completion> Dialogs::*waiting, std::string_view window,
                           Dialog dialog, Completion done) {
  std::optional<std::string> failure;
  {
    auto dialogs = m_dialogs.lock();
    ((*dialogs).*requests).push_back({std::string(window), std::move(dialog)});
    failure = std::exchange(dialogs->next_failure, std::nullopt);
    if (!failure) ((*dialogs).*waiting).push_back(std::move(done));
  }
  if (failure) done(std::unexpected(std::move(*failure)));
}

void HeadlessDesktop::show_message(std::string_view window, MessageDialog dialog,
                                   MessageDone done) {
  show(&Dialogs::messages, &Dialogs::open_messages, window, std::move(dialog), std::move(done));
}

void HeadlessDesktop::show_open(std::string_view window, OpenDialog dialog, OpenDone done) {
  show(&Dialogs::opens, &Dialogs::open_opens, window, std::move(dialog), std::move(done));
}

void HeadlessDesktop::show_save(std::string_view window, SaveDialog dialog, SaveDone done) {
  show(&Dialogs::saves, &Dialogs::open_saves, window, std::move(dialog), std::move(done));
}

HeadlessDesktop::Clipboard HeadlessDesktop::clipboard() const {
  return m_clipboard.get();
}

void HeadlessDesktop::set_clipboard(Clipboard content) {
  m_clipboard.set(std::move(content));
}

void HeadlessDesktop::read_text(TextDone done) {
  std::optional<std::string> text = m_clipboard.lock()->text;
  if (text)
    done(std::move(*text));
  else
    done(std::unexpected(std::string(kClipboardHoldsNoText)));
}

void HeadlessDesktop::read_image(ImageDone done) {
  std::optional<RgbaImage> image = m_clipboard.lock()->image;
  if (image)
    done(std::move(*image));
  else
    done(std::unexpected(std::string(kClipboardHoldsNoImage)));
}

void HeadlessDesktop::write_text(std::string text, Done done) {
  m_clipboard.set({.text = std::move(text)});
  done({});
}

void HeadlessDesktop::write_html(std::string html, std::optional<std::string> alt_text, Done done) {
  m_clipboard.set({.text = alt_text.value_or(html), .html = std::move(html)});
  done({});
}

void HeadlessDesktop::write_image(RgbaImage image, Done done) {
  m_clipboard.set({.image = std::move(image)});
  done({});
}

void HeadlessDesktop::clear_clipboard(Done done) {
  m_clipboard.set({});
  done({});
}

std::vector<Notification> HeadlessDesktop::notifications() const {
  return m_notices.lock()->shown;
}

void HeadlessDesktop::fail_notifications(std::optional<std::string> error) {
  m_notices.lock()->failure = std::move(error);
}

void HeadlessDesktop::notify(Notification notification, Done done) {
  std::optional<std::string> failure = m_notices.with([&](Notices& notices) {
    if (!notices.failure) notices.shown.push_back(std::move(notification));
    return notices.failure;
  });
  if (failure)
    done(std::unexpected(std::move(*failure)));
  else
    done({});
}

}  // namespace velqo::platform
