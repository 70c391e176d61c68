// The shell's life on the GTK main loop: start-up (GTK, the display, the web context, the first
// windows), the loop itself, the hand-over of work from other threads, and the end.
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "config/app_context.hpp"
#include "core/exit_hooks.hpp"
#include "core/random.hpp"
#include "platform/gtk/shell_state.hpp"

namespace velqo::platform::gtk {

namespace {

// GDK's own X error handler ends the process on any error it did not expect. An error of one
// request (a property the server refuses, a window that has just gone) must not end the
// program: ours logs it and hands it on to GDK, under a trap that stays pushed for the life of
// the display, so that GDK records it instead of exiting. GDK's inner traps still see their
// errors, as the innermost trap takes each one.
XErrorHandler gdk_x_error_handler = nullptr;

int log_x_error(Display* display, XErrorEvent* error) {
  char text[256] = {};
  XGetErrorText(display, error->error_code, text, sizeof(text) - 1);
  log().warn("X error {} ({}) of request {}.{} (serial {})", text, int(error->error_code),
             int(error->request_code), int(error->minor_code), error->serial);
  return gdk_x_error_handler != nullptr ? gdk_x_error_handler(display, error) : 0;
}

void survive_x_errors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  gdk_x11_display_error_trap_push(display);
  XErrorHandler previous = XSetErrorHandler(log_x_error);
  if (previous != log_x_error) gdk_x_error_handler = previous;
}

void run_guarded(Job& job) {
  try {
    job();
  } catch (const std::exception& e) {
    log().error("work handed to the window shell failed: {}", e.what());
  } catch (...) {
    log().error("work handed to the window shell failed");
  }
}

}  // namespace

GtkShell::State::State(ShellOptions shell_options, const config::AssetScope& asset_scope)
    : options(std::move(shell_options)),
      main_thread(std::this_thread::get_id()),
      token(core::random::hex_token(16)),
      trusted(config::trusted_origins()),
      scopes(options.scope_store, asset_scope, config::current_path_folders()) {}

bool GtkShell::State::queue(Job job) {
  auto queued = job_queue.lock();
  if (queued->stopped) return false;
  queued->jobs.push_back(std::move(job));
  if (queued->source == 0) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &State::run_jobs, this, nullptr);
    queued->source = g_source_attach(source, nullptr);
    g_source_unref(source);
  }
  return true;
}

gboolean GtkShell::State::run_jobs(gpointer data) {
  auto* self = static_cast<State*>(data);
  // A bounded batch, so that a flood of work cannot starve drawing and input.
  for (int i = 0; i < 64; ++i) {
    Job job;
    {
      auto queued = self->job_queue.lock();
      if (queued->jobs.empty()) {
        queued->source = 0;
        return G_SOURCE_REMOVE;
      }
      job = std::move(queued->jobs.front());
      queued->jobs.pop_front();
    }
    run_guarded(job);
  }
  return G_SOURCE_CONTINUE;
}

void GtkShell::State::stop() {
  std::deque<Job> left;
  {
    auto queued = job_queue.lock();
    queued->stopped = true;
    left.swap(queued->jobs);
    if (queued->source != 0) {
      g_source_remove(queued->source);
      queued->source = 0;
    }
  }
  for (Job& job : left) run_guarded(job);
}

void GtkShell::State::teardown() {
  stop();
  answer_threads.clear();  // joins them; what they answer now finds the loop stopped
  added_views.clear();
  std::vector<GtkWidget*> open;
  for (const auto& [label, record] : windows) open.push_back(record->widget());
  running = false;
  for (GtkWidget* widget : open) gtk_widget_destroy(widget);
  context.reset();
}

// --- GtkShell ---

GtkShell::GtkShell(std::shared_ptr<State> state) : m_state(std::move(state)) {}

GtkShell::~GtkShell() {
  m_state->teardown();
}

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(ShellOptions options) {
  if (options.context == nullptr) return std::unexpected("the window shell needs the context");
  // The shell is built for X11; a session that asks for another backend keeps its choice.
  ::setenv("GDK_BACKEND", "x11", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(fmt::format("cannot open the display {}",
                                       display != nullptr ? display : "(DISPLAY is not set)"));
  }
  survive_x_errors();
  const config::AppContext& context = *options.context;
  auto state =
      std::make_shared<State>(std::move(options), context.config.app.security.asset_protocol_scope);
  state->make_context();
  auto shell = std::make_unique<GtkShell>(state);
  for (const WindowSettings& settings : context.config.app.windows) {
    if (!settings.create) continue;
    if (auto created = state->create_window(settings); !created)
      return std::unexpected(created.error());
  }
  return shell;
}

int GtkShell::run() {
  State& state = *m_state;
  if (!state.windows.empty()) {
    state.running = true;
    gtk_main();
    state.running = false;
  }
  state.stop();
  return 0;
}

void GtkShell::exit(int code) {
  // The grants of the last moment are kept even so, and the child servers are ended.
  m_state->scopes.flush();
  core::run_exit_hooks();
  std::fflush(stdout);
  std::fflush(stderr);
  // At once, on whatever thread asked: no window teardown, no static destructors.
  std::_Exit(code);
}

void GtkShell::post(std::move_only_function<void()> job) {
  m_state->queue(std::move(job));
}

}  // namespace velqo::platform::gtk
