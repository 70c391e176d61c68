#include "platform/gtk/desktop.hpp"

#include <glib.h>

#include <memory>
#include <utility>

#include "platform/gtk/desktop_parts.hpp"

namespace velqo::platform::gtk {
namespace {

namespace parts = desktop_parts;
using Job = std::move_only_function<void()>;

// The completion, dropped unrun once the desktop has gone (its owner may have gone with it).
// Completions and the desktop's end both happen on the main thread, so the check holds.
template <class Value>
std::move_only_function<void(Value)> guarded(const std::shared_ptr<const int>& alive,
                                             std::move_only_function<void(Value)> done) {
  return [alive = std::weak_ptr<const int>(alive), done = std::move(done)](Value value) mutable {
    if (alive.expired() || !done) return;
    auto once = std::move(done);
    done = nullptr;
    once(std::move(value));
  };
}

gboolean run_job(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
}

}  // namespace

GtkDesktop::GtkDesktop(DesktopOptions options)
    : m_options(std::move(options)),
      m_main_thread(std::this_thread::get_id()),
      m_alive(std::make_shared<const int>(0)) {}

GtkDesktop::~GtkDesktop() = default;

void GtkDesktop::on_main(Job job) {
  if (std::this_thread::get_id() == m_main_thread) {
    job();
    return;
  }
  auto guarded_job = std::make_unique<Job>(
      [alive = std::weak_ptr<const int>(m_alive), job = std::move(job)]() mutable {
        if (!alive.expired()) job();
      });
  // An idle source rather than g_main_context_invoke, which would run the job on this thread
  // while no thread owns the main context.
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_job, guarded_job.release(), &delete_job);
}

GtkWindow* GtkDesktop::parent(std::string_view label) const {
  if (label.empty() || !m_options.window_of) return nullptr;
  return m_options.window_of(label);
}

void GtkDesktop::show_message(std::string_view window, MessageDialog dialog, MessageDone done) {
  on_main([this, label = std::string(window), dialog = std::move(dialog),
           done = guarded(m_alive, std::move(done))]() mutable {
    parts::show_message(parent(label), std::move(dialog), std::move(done));
  });
}

void GtkDesktop::show_open(std::string_view window, OpenDialog dialog, OpenDone done) {
  on_main([this, label = std::string(window), dialog = std::move(dialog),
           done = guarded(m_alive, std::move(done))]() mutable {
    parts::show_open(parent(label), std::move(dialog), std::move(done));
  });
}

void GtkDesktop::show_save(std::string_view window, SaveDialog dialog, SaveDone done) {
  on_main([this, label = std::string(window), dialog = std::move(dialog),
           done = guarded(m_alive, std::move(done))]() mutable {
    parts::show_save(parent(label), std::move(dialog), std::move(done));
  });
}

void GtkDesktop::read_text(TextDone done) {
  on_main(
      [done = guarded(m_alive, std::move(done))]() mutable { parts::read_text(std::move(done)); });
}

void GtkDesktop::read_image(ImageDone done) {
  on_main(
      [done = guarded(m_alive, std::move(done))]() mutable { parts::read_image(std::move(done)); });
}

void GtkDesktop::write_text(std::string text, Done done) {
  on_main([text = std::move(text), done = guarded(m_alive, std::move(done))]() mutable {
    parts::write_text(text, std::move(done));
  });
}

void GtkDesktop::write_html(std::string html, std::optional<std::string> alt_text, Done done) {
  on_main([html = std::move(html), alt_text = std::move(alt_text),
           done = guarded(m_alive, std::move(done))]() mutable {
    parts::write_html(std::move(html), std::move(alt_text), std::move(done));
  });
}

void GtkDesktop::write_image(RgbaImage image, Done done) {
  on_main([image = std::move(image), done = guarded(m_alive, std::move(done))]() mutable {
    parts::write_image(image, std::move(done));
  });
}

void GtkDesktop::clear_clipboard(Done done) {
  on_main([done = guarded(m_alive, std::move(done))]() mutable {
    parts::clear_clipboard(std::move(done));
  });
}

void GtkDesktop::notify(Notification notification, Done done) {
  on_main([this, notification = std::move(notification),
           done = guarded(m_alive, std::move(done))]() mutable {
    parts::notify(m_options.app_name, std::move(notification), std::move(done));
  });
}

}  // namespace velqo::platform::gtk
