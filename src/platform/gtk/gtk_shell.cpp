#include "platform/gtk/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "config/admission.hpp"
#include "config/origins.hpp"
#include "core/json.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "platform/gtk/asset_protocol.hpp"
#include "platform/gtk/core_script.hpp"
#include "platform/gtk/desktop_parts.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/ipc_message.hpp"
#include "platform/gtk/scope_store.hpp"

namespace velqo::platform::gtk {
namespace fs = std::filesystem;

namespace {

using Job = std::move_only_function<void()>;

// Whether an event reaches the program's own listeners: those of an event to all targets do,
// those of an event addressed to one window do not.
enum class Listeners : std::uint8_t { run, skip };

spdlog::logger& log() {
  return core::log::logger("app");
}

std::string window_not_found(std::string_view label) {
  return "window not found: " + std::string(label);
}

std::string webview_not_found(std::string_view label) {
  return "webview not found: " + std::string(label);
}

std::string not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// The origin of a page as the web view sees it ("scheme://host[:port]", default ports left out);
// empty for pages without one (about:blank, data: URLs).
std::string origin_of(const char* uri) {
  if (uri == nullptr || *uri == '\0') return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (origin == nullptr) return {};
  GCharPtr text(webkit_security_origin_to_string(origin));
  webkit_security_origin_unref(origin);
  return text ? std::string(text.get()) : std::string();
}

std::string random_token() {
  std::random_device source;
  std::string token;
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", source());
  return token;
}

int to_pixels(double logical) {
  if (!std::isfinite(logical) || logical < 1) return 1;
  if (logical > 1'000'000) return 1'000'000;
  return static_cast<int>(std::lround(logical));
}

std::int32_t physical(int logical, int scale) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(logical) * scale);
}

std::uint32_t physical_size(int logical, int scale) {
  return logical <= 0 ? 0u : static_cast<std::uint32_t>(static_cast<std::int64_t>(logical) * scale);
}

std::optional<Monitor> to_monitor(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  Monitor out;
  if (const char* model = gdk_monitor_get_model(monitor); model != nullptr && *model != '\0')
    out.name = model;
  out.size = {physical_size(area.width, scale), physical_size(area.height, scale)};
  out.position = {physical(area.x, scale), physical(area.y, scale)};
  out.scale_factor = scale;
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  out.work_area =
      PhysicalRect{{physical(work.x, scale), physical(work.y, scale)},
                   {physical_size(work.width, scale), physical_size(work.height, scale)}};
  return out;
}

// The desktop's theme: a dark variant preferred, or a dark theme chosen by name.
Theme desktop_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return Theme::light;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  GCharPtr owned(name);
  if (prefer_dark) return Theme::dark;
  if (!owned) return Theme::light;
  GCharPtr lower(g_ascii_strdown(owned.get(), -1));
  const std::string_view text(lower.get());
  return text.ends_with("-dark") || text.ends_with(":dark") ? Theme::dark : Theme::light;
}

std::string valid_utf8(std::string_view text) {
  GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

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

// One window with its own web view, or one web view added to a window (`host` set: the record
// then holds that window in `window`, and only its web-view members are its own). Touched on
// the main thread only.
struct WindowRecord {
  GtkShell::State* state = nullptr;
  std::string label;
  std::uint64_t id = 0;
  WindowRecord* host = nullptr;
  GObjectPtr<GtkWindow> window;
  // A window's container: its own web view, with the added ones laid over it. Owned by the
  // window.
  GtkOverlay* overlay = nullptr;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitUserContentManager> content;
  // Origin and URL of the document now committed in the top frame.
  std::string origin;
  std::string page_url;
  // Channel messages waiting for the page to fetch them, by channel id.
  std::map<std::uint64_t, std::deque<ChannelMessage>> channels;
  // The channels that this page passed to commands (they are live until the page goes).
  std::vector<std::uint64_t> passed_channels;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool always_on_top = false;
  std::optional<Theme> theme;
  LogicalSize min_size{};
  std::optional<LogicalSize> max_size;
  // An added web view's place and size within its window, logical.
  LogicalPosition webview_position{};
  LogicalSize webview_size{};
  GdkWindowState flags = GdkWindowState(0);
  // States asked for and not yet confirmed by the window manager, so that a query right after
  // a request answers what was asked.
  std::optional<bool> requested_fullscreen;
  std::optional<bool> requested_maximized;
  std::optional<bool> requested_minimized;

  WindowRecord() = default;
  WindowRecord(const WindowRecord&) = delete;
  WindowRecord& operator=(const WindowRecord&) = delete;
  ~WindowRecord() {
    if (content) g_signal_handlers_disconnect_by_data(content.get(), this);
    if (view) g_signal_handlers_disconnect_by_data(view.get(), this);
    if (window) g_signal_handlers_disconnect_by_data(window.get(), this);
  }

  // The label that grants and the page see as the calling window's.
  [[nodiscard]] const std::string& window_label() const { return host ? host->label : label; }
  // The record that holds the window's own state.
  [[nodiscard]] WindowRecord& owner() { return host ? *host : *this; }
  [[nodiscard]] GtkWidget* widget() const { return GTK_WIDGET(window.get()); }
  [[nodiscard]] GdkWindow* gdk() const { return gtk_widget_get_window(widget()); }
  [[nodiscard]] int scale() const { return std::max(1, gtk_widget_get_scale_factor(widget())); }
  [[nodiscard]] bool mapped() const { return gtk_widget_get_mapped(widget()) && gdk() != nullptr; }
  [[nodiscard]] bool fullscreen() const {
    return requested_fullscreen.value_or((flags & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  }
  [[nodiscard]] bool maximized() const {
    return requested_maximized.value_or((flags & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  }
  [[nodiscard]] bool minimized() const {
    return requested_minimized.value_or((flags & GDK_WINDOW_STATE_ICONIFIED) != 0);
  }
};

struct GtkShell::State : std::enable_shared_from_this<State> {
  State(ShellOptions shell_options, const config::AssetScope& asset_scope)
      : options(std::move(shell_options)),
        main_thread(std::this_thread::get_id()),
        token(random_token()),
        trusted(config::trusted_origins()),
        scopes(options.scope_store, asset_scope, config::current_path_folders()) {}

  ShellOptions options;
  std::thread::id main_thread;
  std::string token;
  config::TrustedOrigins trusted;
  ScopeStore scopes;
  GObjectPtr<WebKitWebContext> context;
  // Lets https pages reach loopback over plain http (the gateway) and nothing else; without
  // it (it could not be compiled) the web view's default mixed-content rules stay.
  std::unique_ptr<WebKitUserContentFilter, decltype(&webkit_user_content_filter_unref)>
      loopback_filter{nullptr, &webkit_user_content_filter_unref};

  // Main thread only.
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows;
  // The web views added to windows, by their own label.
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> added_views;
  // Channels that pages of added web views passed to commands: id -> web view label.
  std::map<std::uint64_t, std::string> added_channels;
  // Every channel whose page is still there, so that a command streaming to a page that has
  // gone learns it from any thread and stops.
  mutable std::mutex live_channels_mutex;
  std::set<std::uint64_t> live_channels;
  std::uint64_t next_window_id = 1;
  bool running = false;

  // The labels of the open windows, for callers on other threads.
  mutable std::mutex labels_mutex;
  std::set<std::string, std::less<>> labels;

  // Work handed over from other threads, run in order by one idle source.
  std::mutex jobs_mutex;
  std::deque<Job> jobs;
  guint jobs_source = 0;
  bool stopped = false;

  struct Listener {
    std::string name;
    std::shared_ptr<const EventHandler> handler;
  };
  std::mutex listeners_mutex;
  std::vector<Listener> listeners;

  [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // --- Handing work to the main loop ---

  // Queues the job for the main loop; false once the loop has stopped for good. An idle
  // source rather than g_main_context_invoke: invoke would run the job at once on this thread
  // while no thread owns the main context (before run()), and GTK must stay on its own thread.
  bool queue(Job job) {
    std::lock_guard lock(jobs_mutex);
    if (stopped) return false;
    jobs.push_back(std::move(job));
    if (jobs_source == 0) {
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(source, &State::run_jobs, this, nullptr);
      jobs_source = g_source_attach(source, nullptr);
      g_source_unref(source);
    }
    return true;
  }

  static gboolean run_jobs(gpointer data) {
    auto* self = static_cast<State*>(data);
    // A bounded batch, so that a flood of work cannot starve drawing and input.
    for (int i = 0; i < 64; ++i) {
      Job job;
      {
        std::lock_guard lock(self->jobs_mutex);
        if (self->jobs.empty()) {
          self->jobs_source = 0;
          return G_SOURCE_REMOVE;
        }
        job = std::move(self->jobs.front());
        self->jobs.pop_front();
      }
      run_guarded(job);
    }
    return G_SOURCE_CONTINUE;
  }

  // Ends the hand-over: work already queued still runs (and finds no windows), later work is
  // refused, so that no caller waits for a loop that will not run again.
  void stop() {
    std::deque<Job> left;
    {
      std::lock_guard lock(jobs_mutex);
      stopped = true;
      left.swap(jobs);
      if (jobs_source != 0) {
        g_source_remove(jobs_source);
        jobs_source = 0;
      }
    }
    for (Job& job : left) run_guarded(job);
  }

  // Runs fn on the main thread and returns its result; `when_stopped` once the loop is gone.
  template <class R>
  R call(std::move_only_function<R()> fn, R when_stopped) {
    if (on_main_thread()) return fn();
    std::promise<R> promise;
    auto result = promise.get_future();
    const bool queued = queue([fn = std::move(fn), promise = std::move(promise)]() mutable {
      try {
        promise.set_value(fn());
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    if (!queued) return when_stopped;
    try {
      return result.get();
    } catch (const std::future_error&) {
      return when_stopped;
    }
  }

  // Runs fn on the main thread with the window of that label.
  template <class T>
  Result<T> with_window(std::string_view label,
                        std::move_only_function<Result<T>(WindowRecord&)> fn) {
    std::string name(label);
    Result<T> missing = std::unexpected(window_not_found(name));
    return call<Result<T>>(
        [this, name, fn = std::move(fn)]() mutable -> Result<T> {
          WindowRecord* record = find(name);
          if (record == nullptr) return std::unexpected(window_not_found(name));
          return fn(*record);
        },
        std::move(missing));
  }

  // Runs fn on the main thread with the web view of that label (a window's own or an added one).
  template <class T>
  Result<T> with_view(std::string_view label,
                      std::move_only_function<Result<T>(WindowRecord&)> fn) {
    std::string name(label);
    Result<T> missing = std::unexpected(webview_not_found(name));
    return call<Result<T>>(
        [this, name, fn = std::move(fn)]() mutable -> Result<T> {
          WindowRecord* record = find_view(name);
          if (record == nullptr) return std::unexpected(webview_not_found(name));
          return fn(*record);
        },
        std::move(missing));
  }

  // --- Windows ---

  [[nodiscard]] WindowRecord* find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // A window's own web view or an added one.
  [[nodiscard]] WindowRecord* find_view(std::string_view label) const {
    if (WindowRecord* record = find(label)) return record;
    auto it = added_views.find(label);
    return it == added_views.end() ? nullptr : it->second.get();
  }

  // Main thread: the channels a page passes to a command are live from now on.
  void note_live_channels(WindowRecord& record, const Payload& payload) {
    const auto* args = std::get_if<core::json::Value>(&payload);
    if (args == nullptr || !args->is_object()) return;
    for (const core::json::Member& member : args->as_object()) {
      if (!member.value.is_string()) continue;
      auto id = channel_id(member.value.as_string());
      if (!id) continue;
      record.passed_channels.push_back(*id);
      std::lock_guard lock(live_channels_mutex);
      live_channels.insert(*id);
    }
  }

  // Main thread: the page of this record has gone (navigated away or closed).
  void retire_channels(WindowRecord& record) {
    record.channels.clear();
    std::lock_guard lock(live_channels_mutex);
    for (std::uint64_t id : record.passed_channels) live_channels.erase(id);
    record.passed_channels.clear();
  }

  [[nodiscard]] bool channel_live(std::uint64_t id) const {
    std::lock_guard lock(live_channels_mutex);
    return live_channels.contains(id);
  }

  void forget_channels(std::string_view label) {
    std::erase_if(added_channels, [&](const auto& entry) { return entry.second == label; });
  }

  [[nodiscard]] bool label_taken(std::string_view label) const {
    return windows.contains(label) || added_views.contains(label);
  }

  [[nodiscard]] WindowRecord* find_id(std::uint64_t id) const {
    for (const auto* map : {&windows, &added_views}) {
      for (const auto& [label, record] : *map) {
        if (record->id == id) return record.get();
      }
    }
    return nullptr;
  }

  // Takes the window out of the shell: its label is free at once, and the loop ends with the
  // last window.
  std::unique_ptr<WindowRecord> detach(WindowRecord& record) {
    const std::string label = record.label;
    {
      std::lock_guard lock(labels_mutex);
      labels.erase(label);
    }
    auto it = windows.find(label);
    std::unique_ptr<WindowRecord> owned = std::move(it->second);
    windows.erase(it);
    retire_channels(*owned);
    // Its added web views go with it (their widgets are the window's).
    std::erase_if(added_views, [&](const auto& entry) {
      if (entry.second->host != owned.get()) return false;
      retire_channels(*entry.second);
      forget_channels(entry.first);
      return true;
    });
    if (windows.empty() && running) gtk_main_quit();
    return owned;
  }

  // Closes the window now as far as anyone can tell (gone from the shell, hidden) and destroys
  // it from the loop: the call may come from one of the window's own page messages, whose
  // emission must not lose its web view under it.
  void close_window(WindowRecord& record) {
    std::shared_ptr<WindowRecord> owned = detach(record);
    gtk_widget_hide(owned->widget());
    auto destroy = [owned]() mutable {
      GtkWidget* widget = owned->widget();
      owned.reset();  // our handlers and references go first; GTK still holds the window
      gtk_widget_destroy(widget);
    };
    if (!queue(destroy)) destroy();
  }

  // Only a window's own web view may call the program's own commands and hear its events.
  [[nodiscard]] bool admitted(const WindowRecord& record, bool top_document) const {
    if (record.host != nullptr) return false;
    return config::admits_own_command(record.label, record.origin, top_document, trusted);
  }

  void evaluate(WindowRecord& record, std::string_view script) {
    webkit_web_view_evaluate_javascript(record.view.get(), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // --- Events ---

  std::vector<std::shared_ptr<const EventHandler>> listeners_of(std::string_view name) {
    std::lock_guard lock(listeners_mutex);
    std::vector<std::shared_ptr<const EventHandler>> handlers;
    for (const Listener& listener : listeners) {
      if (listener.name == name) handlers.push_back(listener.handler);
    }
    return handlers;
  }

  // Main thread: to every page that may hear the program, then (for an event to all targets)
  // to the process's listeners.
  void deliver_event(const std::string& name, const std::string& payload,
                     Listeners listeners = Listeners::run) {
    const std::string quoted_name = core::json::quote(name);
    const std::string quoted_payload = core::json::quote(payload);
    std::vector<WindowRecord*> targets;
    for (const auto& [label, record] : windows) {
      if (admitted(*record, true)) targets.push_back(record.get());
    }
    for (WindowRecord* record : targets) {
      evaluate(*record,
               fmt::format("window.velqo&&window.velqo.__shell.dispatch({},{},{});",
                           core::json::quote(record->origin), quoted_name, quoted_payload));
    }
    if (listeners == Listeners::skip) return;
    for (const auto& handler : listeners_of(name)) {
      try {
        (*handler)(payload);
      } catch (const std::exception& e) {
        log().error("listener of event {} failed: {}", name, e.what());
      }
    }
  }

  // --- IPC ---

  void answer(std::uint64_t window_id, std::uint64_t id, const std::string& json) {
    WindowRecord* record = find_id(window_id);
    if (record == nullptr) return;  // the window has closed; nobody waits any more
    evaluate(*record, fmt::format("window.velqo&&window.velqo.__shell.receive({},{});", id,
                                  core::json::quote(json)));
  }

  Resolver resolver_for(std::uint64_t window_id, std::uint64_t callback, std::uint64_t error) {
    std::weak_ptr<State> weak = weak_from_this();
    return Resolver([weak, window_id, callback, error](Outcome outcome, std::string json) {
      auto self = weak.lock();
      if (!self) return;
      const std::uint64_t id = outcome == Outcome::resolve ? callback : error;
      if (self->on_main_thread()) {
        self->answer(window_id, id, json);
        return;
      }
      self->queue([weak, window_id, id, json = std::move(json)] {
        if (auto state = weak.lock()) state->answer(window_id, id, json);
      });
    });
  }

  void handle_message(WindowRecord& record, JSCValue* value) {
    auto message = read_page_message(value);
    if (!message) {
      log().error("window {}: unreadable page message: {}", record.label, message.error());
      return;
    }
    // Only the core script of the document now in the top frame knows the token and sends its
    // own origin: a sub-frame posting to the channel, or a page that has since been replaced,
    // is not the top document.
    const bool top_document = message->token == token && message->origin == record.origin;
    Resolver resolver = resolver_for(record.id, message->callback, message->error);
    if (message->kind == PageMessage::Kind::emit) {
      page_emit(record, *message, top_document, std::move(resolver));
      return;
    }
    invoke(record, *message, top_document, std::move(resolver));
  }

  void invoke(WindowRecord& record, PageMessage& message, bool top_document, Resolver resolver) {
    if (message.name.starts_with("plugin:")) {
      plugin_call(record, message, top_document, std::move(resolver));
      return;
    }
    if (!admitted(record, top_document)) {
      resolver.reject_text(not_allowed(message.name));
      return;
    }
    auto payload = decode_payload(message.payload, message.binary);
    if (!payload) {
      resolver.reject_text(payload.error());
      return;
    }
    Invocation call{
        .command = std::move(message.name),
        .payload = std::move(*payload),
        .window = record.label,
        .webview = record.label,
        .origin = record.origin,
        .top_frame = top_document,
        .resolver = std::move(resolver),
    };
    const std::string command = call.command;
    try {
      deliver_invocation(options.invoke, std::move(call));
    } catch (const std::exception& e) {
      log().error("command {} failed in its handler: {}", command, e.what());
    }
  }

  // A plugin command: admitted by the grant table for this window and page, then served by the
  // shell itself (the channel fetch, the drag region) or handed to the plugins.
  void plugin_call(WindowRecord& record, PageMessage& message, bool top_document,
                   Resolver resolver) {
    if (!top_document) {
      resolver.reject_text(not_allowed(message.name));
      return;
    }
    auto grant =
        options.context->capabilities.check(message.name, record.window_label(), record.page_url);
    if (!grant) {
      resolver.reject_text(grant.error());
      return;
    }
    if (window_command(record, message.name, resolver)) return;
    auto payload = decode_payload(message.payload, message.binary);
    if (!payload) {
      resolver.reject_text(payload.error());
      return;
    }
    note_live_channels(record, *payload);
    if (record.host != nullptr) note_channels(record, *payload);
    if (message.name == config::channel_fetch_command) {
      channel_fetch(record, *payload, std::move(resolver));
      return;
    }
    PluginInvocation call{
        .call =
            Invocation{
                .command = message.name,
                .payload = std::move(*payload),
                .window = record.window_label(),
                .webview = record.label,
                .origin = record.origin,
                .top_frame = true,
                .resolver = std::move(resolver),
            },
        .page_url = record.page_url,
        .scope_id = *grant != nullptr ? (*grant)->scope_id : std::nullopt,
    };
    try {
      if (options.plugins && options.plugins(std::move(call))) return;
    } catch (const std::exception& e) {
      log().error("command {} failed in its handler: {}", message.name, e.what());
      return;
    }
    call.call.resolver.reject_text("Command " + message.name + " not found");
  }

  // --- Channels ---

  // The channels that a page of an added web view passes to a command, so that their messages
  // reach that page: the commands send them to the calling window.
  void note_channels(const WindowRecord& added, const Payload& payload) {
    const auto* args = std::get_if<core::json::Value>(&payload);
    if (args == nullptr || !args->is_object()) return;
    for (const core::json::Member& member : args->as_object()) {
      if (!member.value.is_string()) continue;
      if (auto id = channel_id(member.value.as_string())) added_channels[*id] = added.label;
    }
  }

  // The page that holds the channel: an added web view that passed it, else the window's own.
  [[nodiscard]] WindowRecord* channel_target(std::string_view window, std::uint64_t channel) const {
    if (auto it = added_channels.find(channel); it != added_channels.end()) {
      if (WindowRecord* added = find_view(it->second)) return added;
    }
    return find(window);
  }

  // Main thread. The page hears that messages wait and fetches them all at once, so that they
  // reach it in the order sent whatever their kind.
  void channel_push(WindowRecord& record, std::uint64_t channel, ChannelMessage message) {
    auto& waiting = record.channels[channel];
    waiting.push_back(std::move(message));
    if (waiting.size() > 1) return;  // the page has been told already
    evaluate(record, fmt::format("window.velqo&&window.velqo.__shell.channelReady({},{});",
                                 core::json::quote(record.origin), channel));
  }

  // Answers with the waiting messages, oldest first: {"j": value} for JSON, {"b": base64} for
  // bytes.
  void channel_fetch(WindowRecord& record, const Payload& payload, Resolver resolver) {
    const auto* args = std::get_if<core::json::Value>(&payload);
    const core::json::Value* id = args != nullptr ? args->find("channel") : nullptr;
    if (id == nullptr || id->kind() != core::json::Kind::unsigned_int) {
      resolver.reject_text("invalid channel fetch: expected {channel: id}");
      return;
    }
    auto it = record.channels.find(id->as_unsigned());
    if (it == record.channels.end()) {
      resolver.resolve("[]");
      return;
    }
    std::deque<ChannelMessage> waiting = std::move(it->second);
    record.channels.erase(it);
    std::string out = "[";
    for (const ChannelMessage& message : waiting) {
      if (out.size() > 1) out += ',';
      if (const auto* json = std::get_if<std::string>(&message)) {
        out.append("{\"j\":").append(*json).append("}");
      } else {
        const auto& bytes = std::get<core::json::Bytes>(message);
        GCharPtr text(g_base64_encode(bytes.data(), bytes.size()));
        out.append("{\"b\":\"").append(text.get()).append("\"}");
      }
    }
    out += ']';
    resolver.resolve(std::move(out));
  }

  // The two window commands that the page side of the drag region uses, served here because
  // they act on the pointer press that the page reports. False for every other key.
  bool window_command(WindowRecord& caller, const std::string& name, Resolver& resolver) {
    WindowRecord& record = caller.owner();
    if (name == "plugin:window|start_dragging") {
      GdkDisplay* display = gtk_widget_get_display(record.widget());
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(record.widget()));
      int x = 0, y = 0;
      GdkModifierType buttons = GdkModifierType(0);
      gdk_window_get_device_position(root, pointer, &x, &y, &buttons);
      // The press reaches us after a round trip through the page. When the button is already up
      // (a quick click, the first half of a double press) there is nothing to drag, and a move
      // started now would swallow the next press.
      if (record.mapped() && (buttons & GDK_BUTTON1_MASK) != 0) {
        gtk_window_begin_move_drag(record.window.get(), GDK_BUTTON_PRIMARY, x, y,
                                   gtk_get_current_event_time());
      }
      resolver.resolve("null");
      return true;
    }
    if (name == "plugin:window|internal_toggle_maximize") {
      if (record.resizable) {
        if (record.maximized()) {
          record.requested_maximized = false;
          gtk_window_unmaximize(record.window.get());
        } else {
          record.requested_maximized = true;
          gtk_window_maximize(record.window.get());
        }
      }
      resolver.resolve("null");
      return true;
    }
    return false;
  }

  void page_emit(WindowRecord& record, const PageMessage& message, bool top_document,
                 Resolver resolver) {
    constexpr std::string_view key = "plugin:event|emit";
    if (!top_document ||
        !options.context->capabilities.check(key, record.window_label(), record.page_url)) {
      resolver.reject_text(not_allowed(key));
      return;
    }
    if (auto legal = check_event_name(message.name); !legal) {
      resolver.reject_text(legal.error());
      return;
    }
    if (auto parsed = core::json::parse(message.payload); !parsed) {
      resolver.reject_text("invalid event payload: " + parsed.error().describe());
      return;
    }
    deliver_event(message.name, message.payload);
    resolver.resolve("null");
  }

  // --- Custom schemes ---

  // The record of the web view that made a scheme request, if it is one of ours.
  WindowRecord* requester(WebKitURISchemeRequest* request) const {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    for (const auto* map : {&windows, &added_views}) {
      for (const auto& [label, record] : *map) {
        if (record->view.get() == view) return record.get();
      }
    }
    return nullptr;
  }

  static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<State*>(data);
    GUri* uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
    const bool localhost = host != nullptr && std::string_view(host) == "localhost";
    if (uri != nullptr) g_uri_unref(uri);
    if (!localhost) {
      serve_text(request, SOUP_STATUS_NOT_FOUND, "not found");
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = self->options.context->assets.serve(path != nullptr ? path : "");
    if (!asset) {
      serve_text(request, SOUP_STATUS_NOT_FOUND, "not found");
      return;
    }
    HeaderList headers;
    if (asset->csp) headers.emplace_back("Content-Security-Policy", *asset->csp);
    serve_bytes(request, SOUP_STATUS_OK, asset->mime_type, std::move(asset->body), headers);
  }

  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<State*>(data);
    HeaderList headers;
    // Trusted pages of our windows may read the files, not only show them.
    if (WindowRecord* record = self->requester(request); record && self->admitted(*record, true)) {
      SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
      const char* origin =
          request_headers ? soup_message_headers_get_one(request_headers, "Origin") : nullptr;
      if (origin != nullptr && record->origin == origin) {
        headers.emplace_back("Access-Control-Allow-Origin", origin);
        headers.emplace_back("Vary", "Origin");
      }
    }
    auto path = asset_file_path(webkit_uri_scheme_request_get_uri(request));
    if (!path) {
      serve_text(request, SOUP_STATUS_BAD_REQUEST, "not a file path", headers);
      return;
    }
    if (!self->scopes.asset_allows(*path)) {
      log().debug("asset protocol refused {}", path->string());
      serve_text(request, SOUP_STATUS_FORBIDDEN, "forbidden path", headers);
      return;
    }
    serve_file(request, config::resolved_path(*path), headers);
  }

  static void serve_own_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<State*>(data);
    UriRequest in;
    in.method = webkit_uri_scheme_request_get_http_method(request)
                    ? webkit_uri_scheme_request_get_http_method(request)
                    : "GET";
    in.uri = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          headers,
          [](const char* name, const char* value, gpointer list) {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(list)->emplace_back(
                name, value);
          },
          &in.headers);
    }
    if (auto body = adopt(webkit_uri_scheme_request_get_http_body(request))) {
      char buffer[16384];
      for (;;) {
        const gssize n = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        in.body.append(buffer, static_cast<std::size_t>(n));
      }
    }
    UriResponse out;
    try {
      out = (*self->options.velqo_scheme)(in);
    } catch (const std::exception& e) {
      serve_text(request, SOUP_STATUS_INTERNAL_SERVER_ERROR, e.what());
      return;
    }
    std::string mime_type = "application/octet-stream";
    for (const auto& [name, value] : out.headers) {
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) mime_type = value;
    }
    const unsigned status = out.status > 0 ? static_cast<unsigned>(out.status) : 500u;
    serve_bytes(request, status, mime_type, std::move(out.body), out.headers);
  }

  // --- Set-up ---

  void make_context() {
    const fs::path data = core::paths::state_home();
    const fs::path cache = core::paths::cache_home();
    // Never under the user data path: that folder is within the asset scope.
    WebKitWebsiteDataManager* manager =
        data.empty() || cache.empty()
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new(
                  "base-data-directory", (data / build::identifier / "webkit").c_str(),
                  "base-cache-directory", (cache / build::identifier / "webkit").c_str(), nullptr);
    context = adopt(webkit_web_context_new_with_website_data_manager(manager));
    g_object_unref(manager);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    auto add_scheme = [&](std::string_view scheme, WebKitURISchemeRequestCallback callback) {
      const std::string name(scheme);
      webkit_web_context_register_uri_scheme(context.get(), name.c_str(), callback, this, nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    };
    add_scheme(config::page_scheme, &State::serve_page);
    add_scheme(config::asset_scheme, &State::serve_asset);
    if (options.velqo_scheme) add_scheme(config::own_scheme, &State::serve_own_scheme);
    make_loopback_filter(cache.empty() ? fs::path() : cache / build::identifier / "webkit");
  }

  // An https page may reach loopback (127.0.0.0/8, localhost, [::1]) over plain http, as the
  // hosted application reaches the gateway; every other plain-http load from an https page is
  // blocked. WebKit itself would block the loopback requests too, and has no setting that
  // relaxes its rules for loopback alone, so its older mixed-content rules are switched on
  // only together with this filter.
  static constexpr std::string_view kLoopbackHttpRules = R"([
{"trigger":{"url-filter":"^http:","if-top-url":["^https:"]},"action":{"type":"block"}},
{"trigger":{"url-filter":"^http://127\\.[0-9]+\\.[0-9]+\\.[0-9]+(:[0-9]+)?/"},"action":{"type":"ignore-previous-rules"}},
{"trigger":{"url-filter":"^http://localhost(:[0-9]+)?/"},"action":{"type":"ignore-previous-rules"}},
{"trigger":{"url-filter":"^http://\\[::1\\](:[0-9]+)?/"},"action":{"type":"ignore-previous-rules"}}
])";

  void make_loopback_filter(const fs::path& folder) {
    std::error_code ec;
    fs::path store_dir = folder.empty() ? fs::path() : folder / "content-filters";
    if (!store_dir.empty()) fs::create_directories(store_dir, ec);
    if (store_dir.empty() || ec) {
      core::log::logger("app").error("no folder for the web view's content filter");
      return;
    }
    auto store = adopt(webkit_user_content_filter_store_new(store_dir.c_str()));
    GBytes* rules = g_bytes_new_static(kLoopbackHttpRules.data(), kLoopbackHttpRules.size());
    struct Wait {
      GMainLoop* loop;
      WebKitUserContentFilter* filter = nullptr;
      std::string error;
    } wait{g_main_loop_new(nullptr, FALSE), nullptr, {}};
    webkit_user_content_filter_store_save(
        store.get(), "loopback-http", rules, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          GError* error = nullptr;
          w->filter = webkit_user_content_filter_store_save_finish(
              WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
          if (error != nullptr) {
            w->error = error->message;
            g_error_free(error);
          }
          g_main_loop_quit(w->loop);
        },
        &wait);
    // Start-up only: the windows are made after this, and nothing else runs on the loop yet.
    g_main_loop_run(wait.loop);
    g_main_loop_unref(wait.loop);
    g_bytes_unref(rules);
    if (wait.filter == nullptr) {
      core::log::logger("app").error("web view content filter not compiled: {}", wait.error);
      return;
    }
    loopback_filter.reset(wait.filter);
  }

  static void set_feature(WebKitSettings* settings, std::string_view id, bool enabled) {
    WebKitFeatureList* list = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(list); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(list, i);
      if (id == webkit_feature_get_identifier(feature))
        webkit_settings_set_feature_enabled(settings, feature, enabled);
    }
    webkit_feature_list_unref(list);
  }

  // The window manager or the user closed the window.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    (void)record->state->detach(*record);  // the record ends here
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->flags = event->new_window_state;
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) record->requested_fullscreen.reset();
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) record->requested_maximized.reset();
    if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) record->requested_minimized.reset();
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* record = static_cast<WindowRecord*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    record->origin = origin_of(uri);
    record->page_url = uri != nullptr ? uri : "";
    record->state->retire_channels(*record);  // the page that held them has gone
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->state->handle_message(*record, webkit_javascript_result_get_js_value(result));
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer data) {
    log().error("the page process of window {} ended", static_cast<WindowRecord*>(data)->label);
  }

  void apply_geometry(WindowRecord& record) {
    GdkGeometry geometry{};
    int hints = 0;
    if (record.min_size.width > 0 || record.min_size.height > 0) {
      geometry.min_width = record.min_size.width > 0 ? to_pixels(record.min_size.width) : 1;
      geometry.min_height = record.min_size.height > 0 ? to_pixels(record.min_size.height) : 1;
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (record.max_size) {
      geometry.max_width = to_pixels(record.max_size->width);
      geometry.max_height = to_pixels(record.max_size->height);
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(record.window.get(), nullptr, &geometry,
                                  static_cast<GdkWindowHints>(hints));
  }

  void resize(WindowRecord& record, LogicalSize size) {
    const int width = to_pixels(size.width);
    const int height = to_pixels(size.height);
    // A window the user may not resize takes the size its content asks for.
    if (!record.resizable)
      gtk_widget_set_size_request(GTK_WIDGET(record.view.get()), width, height);
    gtk_window_resize(record.window.get(), width, height);
  }

  GdkMonitor* monitor_of(const WindowRecord& record) const {
    GdkDisplay* display = gtk_widget_get_display(record.widget());
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gdk = record.gdk()) monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    return monitor;
  }

  // Logical frame size: the window manager's frame once mapped, else the client area.
  std::pair<int, int> outer_logical_size(const WindowRecord& record) const {
    if (record.mapped()) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(record.gdk(), &frame);
      return {frame.width, frame.height};
    }
    int width = 0, height = 0;
    gtk_window_get_size(record.window.get(), &width, &height);
    return {width, height};
  }

  Result<void> center(WindowRecord& record) {
    GdkMonitor* monitor = monitor_of(record);
    if (monitor == nullptr) return std::unexpected("window " + record.label + " is on no monitor");
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const auto [width, height] = outer_logical_size(record);
    const int x = area.x + static_cast<int>(std::floor((area.width - width) / 2.0));
    const int y = area.y + static_cast<int>(std::floor((area.height - height) / 2.0));
    gtk_window_move(record.window.get(), x, y);
    return {};
  }

  // The page side of a web view (the core script in the top frame of every page, then the
  // plugin scripts), for the window it is in.
  void install_scripts(WindowRecord& record) {
    WebKitUserContentManager* content = record.content.get();
    webkit_user_content_manager_remove_all_scripts(content);
    const std::string script = core_script(record.window_label(), record.label, token);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    for (std::string_view plugin_script : options.context->plugin_scripts) {
      const std::string text(plugin_script);
      WebKitUserScript* added =
          webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, added);
      webkit_user_script_unref(added);
    }
  }

  // A web view made to the definition, with its message channel, not yet placed or loaded.
  WebKitWebView* make_view(WindowRecord& record, const config::WindowSettings& settings) {
    record.content = adopt(webkit_user_content_manager_new());
    install_scripts(record);
    const std::string signal = "script-message-received::" + std::string(message_channel);
    g_signal_connect(record.content.get(), signal.c_str(), G_CALLBACK(&State::on_script_message),
                     &record);
    webkit_user_content_manager_register_script_message_handler(
        record.content.get(), std::string(message_channel).c_str());

    auto web_settings = adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(
        web_settings.get(), settings.devtools.value_or(config::development_build()));
    webkit_settings_set_enable_javascript(web_settings.get(), !settings.javascript_disabled);
    if (settings.user_agent)
      webkit_settings_set_user_agent(web_settings.get(), settings.user_agent->c_str());
    if (loopback_filter) {
      webkit_user_content_manager_add_filter(record.content.get(), loopback_filter.get());
      set_feature(web_settings.get(), "UpgradeMixedContent", false);
      set_feature(web_settings.get(), "AllowDisplayOfInsecureContent", true);
    }

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "user-content-manager", record.content.get(),
                                              "settings", web_settings.get(), nullptr));
    record.view = retain(view);  // the container owns the widget; the record keeps it alive
    g_signal_connect(view, "load-changed", G_CALLBACK(&State::on_load_changed), &record);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&State::on_web_process_terminated),
                     &record);
    if (settings.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    } else if (settings.background_color) {
      const auto& c = *settings.background_color;
      const GdkRGBA color{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
      webkit_web_view_set_background_color(view, &color);
    }
    return view;
  }

  Result<void> create_window(const config::WindowSettings& settings) {
    if (auto legal = check_label(settings.label); !legal) return legal;
    if (label_taken(settings.label))
      return std::unexpected("a window labelled " + settings.label + " already exists");
    auto record = std::make_unique<WindowRecord>();
    record->state = this;
    record->label = settings.label;
    record->id = next_window_id++;
    record->resizable = settings.resizable;
    record->maximizable = settings.maximizable;
    record->minimizable = settings.minimizable;
    record->always_on_top = settings.always_on_top;
    if (settings.theme)
      record->theme = *settings.theme == config::Theme::dark ? Theme::dark : Theme::light;
    record->min_size = {settings.min_width.value_or(0), settings.min_height.value_or(0)};
    if (settings.max_width || settings.max_height) {
      record->max_size = LogicalSize{settings.max_width.value_or(1'000'000),
                                     settings.max_height.value_or(1'000'000)};
    }
    WebKitWebView* view = make_view(*record, settings);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    record->window = retain(GTK_WINDOW(window));
    {
      // The program's icon, its pixels used in place (they live as long as the program).
      const config::WindowIcon& icon = options.context->window_icon;
      auto pixbuf = adopt(
          gdk_pixbuf_new_from_data(const_cast<guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE,
                                   8, static_cast<int>(icon.width), static_cast<int>(icon.height),
                                   static_cast<int>(icon.width * 4), nullptr, nullptr));
      gtk_window_set_icon(GTK_WINDOW(window), pixbuf.get());
    }
    gtk_window_set_title(GTK_WINDOW(window), valid_utf8(cut_title(settings.title)).c_str());
    gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), settings.closable);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), settings.focus);
    gtk_window_set_accept_focus(GTK_WINDOW(window), settings.focusable);
    gtk_window_set_keep_above(GTK_WINDOW(window), settings.always_on_top);
    gtk_window_set_keep_below(GTK_WINDOW(window), settings.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), settings.skip_taskbar);
    if (settings.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(window));
    if (settings.transparent) {
      // The page paints its own background, rounded corners included.
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
    }
    GtkWidget* overlay = gtk_overlay_new();
    record->overlay = GTK_OVERLAY(overlay);
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_show(overlay);
    g_signal_connect(window, "destroy", G_CALLBACK(&State::on_destroy), record.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(&State::on_window_state),
                     record.get());

    apply_geometry(*record);
    resize(*record, {settings.width, settings.height});
    // Realised now, so that monitor and position queries work while the window is hidden.
    gtk_widget_realize(window);
    if (!settings.maximizable || !settings.minimizable) {
      // With GDK_FUNC_ALL set, the other bits name the functions taken away.
      int functions = GDK_FUNC_ALL;
      if (!settings.maximizable) functions |= GDK_FUNC_MAXIMIZE;
      if (!settings.minimizable) functions |= GDK_FUNC_MINIMIZE;
      gdk_window_set_functions(gtk_widget_get_window(window),
                               static_cast<GdkWMFunction>(functions));
    }
    if (settings.x && settings.y) {
      gtk_window_move(GTK_WINDOW(window), static_cast<int>(std::lround(*settings.x)),
                      static_cast<int>(std::lround(*settings.y)));
    } else if (settings.center) {
      (void)center(*record);
    }
    if (settings.maximized) {
      record->requested_maximized = true;
      gtk_window_maximize(GTK_WINDOW(window));
    }
    if (settings.fullscreen) {
      record->requested_fullscreen = true;
      gtk_window_fullscreen(GTK_WINDOW(window));
    }

    WindowRecord* created = record.get();
    windows.emplace(settings.label, std::move(record));
    {
      std::lock_guard lock(labels_mutex);
      labels.insert(settings.label);
    }
    webkit_web_view_load_uri(view, config::page_url(settings.url).c_str());
    if (settings.visible) gtk_widget_show(created->widget());
    return {};
  }

  // --- Added web views ---

  static void place(WindowRecord& added) {
    GtkWidget* view = GTK_WIDGET(added.view.get());
    gtk_widget_set_halign(view, GTK_ALIGN_START);
    gtk_widget_set_valign(view, GTK_ALIGN_START);
    gtk_widget_set_margin_start(view, static_cast<int>(std::lround(added.webview_position.x)));
    gtk_widget_set_margin_top(view, static_cast<int>(std::lround(added.webview_position.y)));
    gtk_widget_set_size_request(view, to_pixels(added.webview_size.width),
                                to_pixels(added.webview_size.height));
  }

  Result<void> add_webview(WindowRecord& host, const config::WindowSettings& settings) {
    if (auto legal = check_label(settings.label); !legal) return legal;
    if (label_taken(settings.label))
      return std::unexpected("a webview labelled " + settings.label + " already exists");
    auto record = std::make_unique<WindowRecord>();
    record->state = this;
    record->label = settings.label;
    record->id = next_window_id++;
    record->host = &host;
    record->window = retain(host.window.get());
    record->webview_position = {std::clamp(settings.x.value_or(0), 0.0, 1e6),
                                std::clamp(settings.y.value_or(0), 0.0, 1e6)};
    record->webview_size = {settings.width, settings.height};
    WebKitWebView* view = make_view(*record, settings);
    place(*record);
    gtk_overlay_add_overlay(host.overlay, GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    added_views.emplace(settings.label, std::move(record));
    webkit_web_view_load_uri(view, config::page_url(settings.url).c_str());
    return {};
  }

  // Takes the web view out at once and releases it from the loop, like a window (the call may
  // come from its own page).
  void close_added_view(WindowRecord& added) {
    auto it = added_views.find(added.label);
    std::shared_ptr<WindowRecord> owned = std::move(it->second);
    added_views.erase(it);
    retire_channels(*owned);
    forget_channels(owned->label);
    GtkWidget* view = GTK_WIDGET(owned->view.get());
    gtk_widget_hide(view);
    auto remove = [owned]() mutable {
      GObjectPtr<WebKitWebView> keep = retain(owned->view.get());
      owned.reset();
      GtkWidget* widget = GTK_WIDGET(keep.get());
      if (GtkWidget* parent = gtk_widget_get_parent(widget))
        gtk_container_remove(GTK_CONTAINER(parent), widget);
    };
    if (!queue(remove)) remove();
  }

  Result<void> reparent(WindowRecord& added, WindowRecord& target) {
    if (added.host == &target) return {};
    GtkWidget* view = GTK_WIDGET(added.view.get());  // the record's reference keeps it alive
    gtk_container_remove(GTK_CONTAINER(added.host->overlay), view);
    added.host = &target;
    added.window = retain(target.window.get());
    gtk_overlay_add_overlay(target.overlay, view);
    gtk_widget_show(view);
    // Pages loaded from now on see their new window.
    install_scripts(added);
    return {};
  }

  void teardown() {
    stop();
    added_views.clear();
    std::vector<GtkWidget*> open;
    for (const auto& [label, record] : windows) open.push_back(record->widget());
    running = false;
    for (GtkWidget* widget : open) gtk_widget_destroy(widget);
    context.reset();
  }
};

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
  for (const config::WindowSettings& settings : context.config.app.windows) {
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

bool GtkShell::has_window(std::string_view label) {
  std::lock_guard lock(m_state->labels_mutex);
  return m_state->labels.contains(label);
}

std::vector<std::string> GtkShell::window_labels() {
  std::lock_guard lock(m_state->labels_mutex);
  return {m_state->labels.begin(), m_state->labels.end()};
}

Result<void> GtkShell::create_window(const config::WindowSettings& settings) {
  return m_state->call<Result<void>>(
      [this, settings]() -> Result<void> { return m_state->create_window(settings); },
      std::unexpected(std::string("the window shell has stopped")));
}

Result<void> GtkShell::show(std::string_view label) {
  return m_state->with_window<void>(label, [](WindowRecord& w) -> Result<void> {
    // A hidden window is withdrawn, and the window manager forgets its states with it.
    if (w.always_on_top) gtk_window_set_keep_above(w.window.get(), TRUE);
    gtk_widget_show(w.widget());
    return {};
  });
}

Result<void> GtkShell::hide(std::string_view label) {
  return m_state->with_window<void>(label, [](WindowRecord& w) -> Result<void> {
    gtk_widget_hide(w.widget());
    return {};
  });
}

Result<void> GtkShell::close(std::string_view label) {
  return m_state->with_window<void>(label, [this](WindowRecord& w) -> Result<void> {
    m_state->close_window(w);
    return {};
  });
}

Result<void> GtkShell::set_focus(std::string_view label) {
  return m_state->with_window<void>(label, [](WindowRecord& w) -> Result<void> {
    // Focus only: a hidden or minimised window stays as it is.
    if (!gtk_widget_get_visible(w.widget()) || w.minimized() || !w.mapped()) return {};
    GdkWindow* gdk = w.gdk();
    guint32 time = gtk_get_current_event_time();
    if (time == GDK_CURRENT_TIME && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
    gdk_window_focus(gdk, time);
    return {};
  });
}

Result<void> GtkShell::set_title(std::string_view label, std::string_view title) {
  std::string text = valid_utf8(cut_title(title));
  return m_state->with_window<void>(label, [text](WindowRecord& w) -> Result<void> {
    gtk_window_set_title(w.window.get(), text.c_str());
    return {};
  });
}

Result<void> GtkShell::set_size(std::string_view label, LogicalSize size) {
  return m_state->with_window<void>(label, [this, size](WindowRecord& w) -> Result<void> {
    LogicalSize bounded = {std::max(size.width, w.min_size.width),
                           std::max(size.height, w.min_size.height)};
    m_state->resize(w, bounded);
    return {};
  });
}

Result<void> GtkShell::set_min_size(std::string_view label, LogicalSize size) {
  return m_state->with_window<void>(label, [this, size](WindowRecord& w) -> Result<void> {
    w.min_size = size;
    m_state->apply_geometry(w);
    return {};
  });
}

Result<void> GtkShell::set_position(std::string_view label, LogicalPosition position) {
  return m_state->with_window<void>(label, [position](WindowRecord& w) -> Result<void> {
    gtk_window_move(w.window.get(), static_cast<int>(std::lround(position.x)),
                    static_cast<int>(std::lround(position.y)));
    return {};
  });
}

Result<void> GtkShell::set_decorations(std::string_view label, Decorations decorations) {
  return m_state->with_window<void>(label, [decorations](WindowRecord& w) -> Result<void> {
    gtk_window_set_decorated(w.window.get(), decorations == Decorations::on);
    return {};
  });
}

Result<void> GtkShell::center(std::string_view label) {
  return m_state->with_window<void>(
      label, [this](WindowRecord& w) -> Result<void> { return m_state->center(w); });
}

Result<void> GtkShell::minimize(std::string_view label) {
  return m_state->with_window<void>(label, [](WindowRecord& w) -> Result<void> {
    w.requested_minimized = true;
    gtk_window_iconify(w.window.get());
    return {};
  });
}

Result<void> GtkShell::unminimize(std::string_view label) {
  return m_state->with_window<void>(label, [](WindowRecord& w) -> Result<void> {
    w.requested_minimized = false;
    gtk_window_deiconify(w.window.get());
    return {};
  });
}

Result<void> GtkShell::maximize(std::string_view label) {
  return m_state->with_window<void>(label, [](WindowRecord& w) -> Result<void> {
    w.requested_maximized = true;
    gtk_window_maximize(w.window.get());
    return {};
  });
}

Result<void> GtkShell::unmaximize(std::string_view label) {
  return m_state->with_window<void>(label, [](WindowRecord& w) -> Result<void> {
    w.requested_maximized = false;
    gtk_window_unmaximize(w.window.get());
    return {};
  });
}

Result<void> GtkShell::set_always_on_top(std::string_view label, AlwaysOnTop always_on_top) {
  return m_state->with_window<void>(label, [always_on_top](WindowRecord& w) -> Result<void> {
    w.always_on_top = always_on_top == AlwaysOnTop::on;
    gtk_window_set_keep_above(w.window.get(), w.always_on_top);
    return {};
  });
}

Result<std::string> GtkShell::title(std::string_view label) {
  return m_state->with_window<std::string>(label, [](WindowRecord& w) -> Result<std::string> {
    const char* text = gtk_window_get_title(w.window.get());
    return std::string(text != nullptr ? text : "");
  });
}

Result<WindowTraits> GtkShell::traits(std::string_view label) {
  return m_state->with_window<WindowTraits>(label, [](WindowRecord& w) -> Result<WindowTraits> {
    return WindowTraits{
        .resizable = w.resizable,
        .maximizable = w.maximizable,
        .minimizable = w.minimizable,
        .closable = gtk_window_get_deletable(w.window.get()) != FALSE,
        .decorated = gtk_window_get_decorated(w.window.get()) != FALSE,
        .always_on_top = w.always_on_top,
        .enabled = gtk_widget_get_sensitive(w.widget()) != FALSE,
    };
  });
}

Result<Theme> GtkShell::theme(std::string_view label) {
  return m_state->with_window<Theme>(
      label, [](WindowRecord& w) -> Result<Theme> { return w.theme.value_or(desktop_theme()); });
}

Result<void> GtkShell::set_fullscreen(std::string_view label, Fullscreen fullscreen) {
  return m_state->with_window<void>(label, [fullscreen](WindowRecord& w) -> Result<void> {
    const bool on = fullscreen == Fullscreen::on;
    w.requested_fullscreen = on;
    if (on) {
      gtk_window_fullscreen(w.window.get());
    } else {
      gtk_window_unfullscreen(w.window.get());
    }
    return {};
  });
}

Result<bool> GtkShell::is_fullscreen(std::string_view label) {
  return m_state->with_window<bool>(label,
                                    [](WindowRecord& w) -> Result<bool> { return w.fullscreen(); });
}

Result<PhysicalPosition> GtkShell::outer_position(std::string_view label) {
  return m_state->with_window<PhysicalPosition>(
      label, [](WindowRecord& w) -> Result<PhysicalPosition> {
        const int scale = w.scale();
        if (w.mapped()) {
          GdkRectangle frame{};
          gdk_window_get_frame_extents(w.gdk(), &frame);
          return PhysicalPosition{physical(frame.x, scale), physical(frame.y, scale)};
        }
        int x = 0, y = 0;
        gtk_window_get_position(w.window.get(), &x, &y);
        return PhysicalPosition{physical(x, scale), physical(y, scale)};
      });
}

Result<PhysicalPosition> GtkShell::inner_position(std::string_view label) {
  return m_state->with_window<PhysicalPosition>(
      label, [](WindowRecord& w) -> Result<PhysicalPosition> {
        const int scale = w.scale();
        int x = 0, y = 0;
        if (w.mapped()) {
          gdk_window_get_origin(w.gdk(), &x, &y);
        } else {
          gtk_window_get_position(w.window.get(), &x, &y);
        }
        return PhysicalPosition{physical(x, scale), physical(y, scale)};
      });
}

Result<PhysicalSize> GtkShell::outer_size(std::string_view label) {
  return m_state->with_window<PhysicalSize>(label, [this](WindowRecord& w) -> Result<PhysicalSize> {
    const int scale = w.scale();
    const auto [width, height] = m_state->outer_logical_size(w);
    return PhysicalSize{physical_size(width, scale), physical_size(height, scale)};
  });
}

Result<PhysicalSize> GtkShell::inner_size(std::string_view label) {
  return m_state->with_window<PhysicalSize>(label, [](WindowRecord& w) -> Result<PhysicalSize> {
    const int scale = w.scale();
    int width = 0, height = 0;
    gtk_window_get_size(w.window.get(), &width, &height);
    return PhysicalSize{physical_size(width, scale), physical_size(height, scale)};
  });
}

Result<double> GtkShell::scale_factor(std::string_view label) {
  return m_state->with_window<double>(
      label, [](WindowRecord& w) -> Result<double> { return static_cast<double>(w.scale()); });
}

Result<bool> GtkShell::is_visible(std::string_view label) {
  return m_state->with_window<bool>(label, [](WindowRecord& w) -> Result<bool> {
    return gtk_widget_get_visible(w.widget()) != FALSE;
  });
}

Result<bool> GtkShell::is_focused(std::string_view label) {
  return m_state->with_window<bool>(label, [](WindowRecord& w) -> Result<bool> {
    return gtk_window_is_active(w.window.get()) != FALSE;
  });
}

Result<bool> GtkShell::is_maximized(std::string_view label) {
  return m_state->with_window<bool>(label,
                                    [](WindowRecord& w) -> Result<bool> { return w.maximized(); });
}

Result<bool> GtkShell::is_minimized(std::string_view label) {
  return m_state->with_window<bool>(label,
                                    [](WindowRecord& w) -> Result<bool> { return w.minimized(); });
}

Result<std::optional<Monitor>> GtkShell::current_monitor(std::string_view label) {
  return m_state->with_window<std::optional<Monitor>>(
      label, [](WindowRecord& w) -> Result<std::optional<Monitor>> {
        GdkWindow* gdk = w.gdk();
        if (gdk == nullptr) return std::optional<Monitor>();
        return to_monitor(
            gdk_display_get_monitor_at_window(gtk_widget_get_display(w.widget()), gdk));
      });
}

Result<std::optional<Monitor>> GtkShell::primary_monitor(std::string_view label) {
  return m_state->with_window<std::optional<Monitor>>(
      label, [](WindowRecord& w) -> Result<std::optional<Monitor>> {
        return to_monitor(gdk_display_get_primary_monitor(gtk_widget_get_display(w.widget())));
      });
}

Result<std::vector<Monitor>> GtkShell::available_monitors(std::string_view label) {
  return m_state->with_window<std::vector<Monitor>>(
      label, [](WindowRecord& w) -> Result<std::vector<Monitor>> {
        GdkDisplay* display = gtk_widget_get_display(w.widget());
        std::vector<Monitor> monitors;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
          if (auto monitor = to_monitor(gdk_display_get_monitor(display, i)))
            monitors.push_back(std::move(*monitor));
        }
        return monitors;
      });
}

Result<PhysicalPosition> GtkShell::cursor_position(std::string_view label) {
  return m_state->with_window<PhysicalPosition>(
      label, [](WindowRecord& w) -> Result<PhysicalPosition> {
        GdkDisplay* display = gtk_widget_get_display(w.widget());
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        if (pointer == nullptr) return std::unexpected(std::string("there is no pointer"));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        const int scale = w.scale();
        return PhysicalPosition{physical(x, scale), physical(y, scale)};
      });
}

// --- Web views ---

std::vector<WebviewInfo> GtkShell::webviews() {
  return m_state->call<std::vector<WebviewInfo>>(
      [this]() {
        std::vector<WebviewInfo> out;
        for (const auto& [label, record] : m_state->windows) out.push_back({label, label});
        for (const auto& [label, record] : m_state->added_views)
          out.push_back({label, record->window_label()});
        return out;
      },
      {});
}

Result<void> GtkShell::add_webview(std::string_view window,
                                   const config::WindowSettings& settings) {
  return m_state->with_window<void>(window, [this, settings](WindowRecord& w) -> Result<void> {
    return m_state->add_webview(w, settings);
  });
}

Result<PhysicalPosition> GtkShell::webview_position(std::string_view label) {
  return m_state->with_view<PhysicalPosition>(
      label, [](WindowRecord& v) -> Result<PhysicalPosition> {
        if (v.host == nullptr) return PhysicalPosition{};
        const int scale = v.scale();
        return PhysicalPosition{
            physical(static_cast<int>(std::lround(v.webview_position.x)), scale),
            physical(static_cast<int>(std::lround(v.webview_position.y)), scale)};
      });
}

Result<PhysicalSize> GtkShell::webview_size(std::string_view label) {
  return m_state->with_view<PhysicalSize>(label, [](WindowRecord& v) -> Result<PhysicalSize> {
    const int scale = v.scale();
    if (v.host == nullptr) {
      int width = 0, height = 0;
      gtk_window_get_size(v.window.get(), &width, &height);
      return PhysicalSize{physical_size(width, scale), physical_size(height, scale)};
    }
    return PhysicalSize{physical_size(to_pixels(v.webview_size.width), scale),
                        physical_size(to_pixels(v.webview_size.height), scale)};
  });
}

Result<void> GtkShell::set_webview_size(std::string_view label, LogicalSize size) {
  return m_state->with_view<void>(label, [this, size](WindowRecord& v) -> Result<void> {
    if (v.host == nullptr) {
      m_state->resize(
          v, {std::max(size.width, v.min_size.width), std::max(size.height, v.min_size.height)});
      return {};
    }
    v.webview_size = size;
    State::place(v);
    return {};
  });
}

Result<void> GtkShell::close_webview(std::string_view label) {
  return m_state->with_view<void>(label, [this](WindowRecord& v) -> Result<void> {
    if (v.host == nullptr) {
      m_state->close_window(v);
    } else {
      m_state->close_added_view(v);
    }
    return {};
  });
}

Result<void> GtkShell::reparent_webview(std::string_view label, std::string_view window) {
  return m_state->with_view<void>(
      label, [this, target = std::string(window)](WindowRecord& v) -> Result<void> {
        WindowRecord* into = m_state->find(target);
        if (into == nullptr) return std::unexpected(window_not_found(target));
        if (v.host == nullptr) {
          return std::unexpected("the webview " + v.label +
                                 " is its window's own and cannot move to another window");
        }
        return m_state->reparent(v, *into);
      });
}

Result<void> GtkShell::toggle_devtools(std::string_view label) {
  return m_state->with_view<void>(label, [](WindowRecord& v) -> Result<void> {
    WebKitSettings* settings = webkit_web_view_get_settings(v.view.get());
    if (!webkit_settings_get_enable_developer_extras(settings))
      return std::unexpected("the webview " + v.label + " has no developer tools");
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(v.view.get());
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return {};
  });
}

Result<void> GtkShell::emit(std::string_view name, std::string payload_json) {
  if (auto legal = check_event_name(name); !legal) return legal;
  if (m_state->on_main_thread()) {
    m_state->deliver_event(std::string(name), payload_json);
    return {};
  }
  std::weak_ptr<State> weak = m_state;
  m_state->queue([weak, event = std::string(name), payload = std::move(payload_json)] {
    if (auto state = weak.lock()) state->deliver_event(event, payload);
  });
  return {};
}

Result<void> GtkShell::emit_to(std::string_view target, std::string_view name,
                               std::string payload_json) {
  if (auto legal = check_event_name(name); !legal) return legal;
  if (!has_window(target)) return std::unexpected("window not found: " + std::string(target));
  // The pages keep their listeners themselves and hear events of every target.
  if (m_state->on_main_thread()) {
    m_state->deliver_event(std::string(name), payload_json, Listeners::skip);
    return {};
  }
  std::weak_ptr<State> weak = m_state;
  m_state->queue([weak, event = std::string(name), payload = std::move(payload_json)] {
    if (auto state = weak.lock()) state->deliver_event(event, payload, Listeners::skip);
  });
  return {};
}

void GtkShell::listen(std::string name, EventHandler handler) {
  std::lock_guard lock(m_state->listeners_mutex);
  m_state->listeners.push_back(
      {std::move(name), std::make_shared<const EventHandler>(std::move(handler))});
}

Result<void> GtkShell::channel_send(std::string_view label, std::uint64_t channel,
                                    ChannelMessage message) {
  if (!m_state->channel_live(channel))
    return std::unexpected("the page that holds channel " + std::to_string(channel) + " has gone");
  if (m_state->on_main_thread()) {
    WindowRecord* record = m_state->channel_target(label, channel);
    if (record == nullptr) return std::unexpected(window_not_found(label));
    m_state->channel_push(*record, channel, std::move(message));
    return {};
  }
  std::weak_ptr<State> weak = m_state;
  m_state->queue(
      [weak, label = std::string(label), channel, message = std::move(message)]() mutable {
        auto state = weak.lock();
        if (!state) return;
        if (WindowRecord* record = state->channel_target(label, channel))
          state->channel_push(*record, channel, std::move(message));
      });
  return {};
}

Result<void> GtkShell::eval(std::string_view label, std::string_view script) {
  if (m_state->on_main_thread()) {
    WindowRecord* record = m_state->find(label);
    if (record == nullptr) return std::unexpected(window_not_found(label));
    m_state->evaluate(*record, script);
    return {};
  }
  if (!has_window(label)) return std::unexpected(window_not_found(label));
  std::weak_ptr<State> weak = m_state;
  m_state->queue([weak, name = std::string(label), text = std::string(script)] {
    auto state = weak.lock();
    if (!state) return;
    if (WindowRecord* record = state->find(name)) state->evaluate(*record, text);
  });
  return {};
}

Result<void> GtkShell::allow_file_in_fs_scope(const fs::path& path) {
  return m_state->scopes.allow_file(Scope::fs, path);
}

Result<void> GtkShell::allow_file_in_asset_scope(const fs::path& path) {
  return m_state->scopes.allow_file(Scope::asset, path);
}

bool GtkShell::is_allowed_in_fs_scope(const fs::path& path) {
  return m_state->scopes.is_granted(Scope::fs, path);
}

bool GtkShell::is_allowed_in_asset_scope(const fs::path& path) {
  return m_state->scopes.asset_allows(path);
}

namespace {

struct FolderPick {
  GObjectPtr<GtkFileChooserNative> dialog;
  FolderPickDone done;
};

void on_folder_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FolderPick> pick(static_cast<FolderPick*>(data));
  std::optional<std::vector<fs::path>> chosen;
  if (response == GTK_RESPONSE_ACCEPT)
    chosen = desktop_parts::chosen_paths(GTK_FILE_CHOOSER(dialog));
  g_signal_handlers_disconnect_by_data(dialog, data);
  // The answer goes to a thread of its own: whoever waits for it must not hold up the windows.
  std::thread([done = std::move(pick->done), chosen = std::move(chosen)]() mutable {
    done(std::move(chosen));
  }).detach();
}

}  // namespace

Result<void> GtkShell::pick_folders(std::optional<std::string> title, FolderPickDone done) {
  return m_state->call<Result<void>>(
      [this, title = std::move(title), done = std::move(done)]() mutable -> Result<void> {
        WindowRecord* parent = m_state->find("main");
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(title ? valid_utf8(*title).c_str() : nullptr,
                                        parent != nullptr ? parent->window.get() : nullptr,
                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        if (dialog == nullptr) return std::unexpected("the folder picker cannot be shown");
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
        auto pick = std::make_unique<FolderPick>();
        pick->dialog = adopt(dialog);
        pick->done = std::move(done);
        g_signal_connect(dialog, "response", G_CALLBACK(on_folder_pick_response), pick.release());
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return {};
      },
      std::unexpected(std::string("the window shell has stopped")));
}

void GtkShell::exit(int code) {
  // The grants of the last moment are kept even so.
  m_state->scopes.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // At once, on whatever thread asked: no window teardown, no static destructors.
  std::_Exit(code);
}

void GtkShell::post(std::move_only_function<void()> job) {
  m_state->queue(std::move(job));
}

GtkWindow* GtkShell::gtk_window(std::string_view label) const {
  WindowRecord* record = m_state->find(label);
  return record != nullptr ? record->window.get() : nullptr;
}

}  // namespace velqo::platform::gtk
