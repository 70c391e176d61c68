// The GTK shell's inner state and the records of its windows, shared by the shell's files in
// this folder and by nothing outside it. Each group of members below lives in the file named
// beside it:
//   gtk_shell_main_loop.cpp  start-up, the hand-over of work to the main loop, teardown
//   gtk_windows.cpp          the windows, their geometry and states, the folder picker
//   gtk_webviews.cpp         the web context, the factory of every web view, added web views
//   gtk_ipc_bridge.cpp       the pages' messages to the program and the answers back
//   gtk_events.cpp           events to the pages and to the program's listeners, scripts
//   gtk_channels.cpp         channels from commands to the pages
//   gtk_schemes.cpp          the program's URI schemes and the file scopes they serve
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/admission.hpp"
#include "core/guarded.hpp"
#include "core/log.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/ipc_message.hpp"
#include "platform/gtk/scope_store.hpp"

namespace velqo::platform::gtk {

using Job = std::move_only_function<void()>;

// Whether an event reaches the program's own listeners: those of an event to all targets do,
// those of an event addressed to one window do not.
enum class Listeners : std::uint8_t { run, skip };

// The shell's log (target "app").
using ShellLog = core::log::Logger;

inline ShellLog& log() {
  return core::log::logger("app");
}

inline std::string window_not_found(std::string_view label) {
  return "window not found: " + std::string(label);
}

inline std::string webview_not_found(std::string_view label) {
  return "webview not found: " + std::string(label);
}

inline int to_pixels(double logical) {
  if (!std::isfinite(logical) || logical < 1) return 1;
  if (logical > 1'000'000) return 1'000'000;
  return static_cast<int>(std::lround(logical));
}

inline std::int32_t physical(int logical, int scale) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(logical) * scale);
}

inline std::uint32_t physical_size(int logical, int scale) {
  return logical <= 0 ? 0u : static_cast<std::uint32_t>(static_cast<std::int64_t>(logical) * scale);
}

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
  State(ShellOptions shell_options, const config::AssetScope& asset_scope);

  ShellOptions options;
  std::thread::id main_thread;
  std::string token;
  config::AdmittedOrigins trusted;
  ScopeStore scopes;
  GObjectPtr<WebKitWebContext> context;
  // WebKit's own hardware-acceleration policy, which every page but the program's own keeps.
  WebKitHardwareAccelerationPolicy default_acceleration =
      WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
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
  core::Guarded<std::set<std::uint64_t>> live_channels;
  std::uint64_t next_window_id = 1;
  bool running = false;

  // The labels of the open windows, for callers on other threads.
  core::Guarded<std::set<std::string, std::less<>>> labels;

  // Work handed over from other threads, run in order by one idle source.
  struct JobQueue {
    std::deque<Job> jobs;
    guint source = 0;
    bool stopped = false;
  };
  core::Guarded<JobQueue> job_queue;

  struct Listener {
    std::string name;
    std::shared_ptr<const EventHandler> handler;
  };
  core::Guarded<std::vector<Listener>> listeners;

  // Threads that give folder picks their answers (gtk_windows.cpp), so that whoever waits for
  // one does not hold up the windows. Main thread only. Each is joined once it has finished,
  // when the next one starts, and those still running at teardown.
  struct AnswerThread {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };
  std::vector<AnswerThread> answer_threads;
  void start_answer_thread(std::move_only_function<void()> work);

  [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // --- Handing work to the main loop (gtk_shell_main_loop.cpp) ---

  // Queues the job for the main loop; false once the loop has stopped for good. An idle
  // source rather than g_main_context_invoke: invoke would run the job at once on this thread
  // while no thread owns the main context (before run()), and GTK must stay on its own thread.
  bool queue(Job job);
  static gboolean run_jobs(gpointer data);
  // Ends the hand-over: work already queued still runs (and finds no windows), later work is
  // refused, so that no caller waits for a loop that will not run again.
  void stop();
  void teardown();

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

  // --- Windows (gtk_windows.cpp) ---

  [[nodiscard]] WindowRecord* find(std::string_view label) const;
  // A window's own web view or an added one.
  [[nodiscard]] WindowRecord* find_view(std::string_view label) const;
  [[nodiscard]] bool label_taken(std::string_view label) const;
  [[nodiscard]] WindowRecord* find_id(std::uint64_t id) const;
  // Takes the window out of the shell: its label is free at once, and the loop ends with the
  // last window.
  std::unique_ptr<WindowRecord> detach(WindowRecord& record);
  // Closes the window now as far as anyone can tell (gone from the shell, hidden) and destroys
  // it from the loop: the call may come from one of the window's own page messages, whose
  // emission must not lose its web view under it.
  void close_window(WindowRecord& record);
  // The two window commands that the page side of the drag region uses, served here because
  // they act on the pointer press that the page reports. False for every other key.
  bool window_command(WindowRecord& caller, const std::string& name, Resolver& resolver);
  // The window manager or the user closed the window.
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
  void apply_geometry(WindowRecord& record);
  void resize(WindowRecord& record, LogicalSize size);
  GdkMonitor* monitor_of(const WindowRecord& record) const;
  // Logical frame size: the window manager's frame once mapped, else the client area.
  std::pair<int, int> outer_logical_size(const WindowRecord& record) const;
  Result<void> center(WindowRecord& record);
  Result<void> create_window(const WindowSettings& settings);

  // --- Web views (gtk_webviews.cpp) ---

  void make_context();
  void make_loopback_filter(const std::filesystem::path& folder);
  static void set_feature(WebKitSettings* settings, std::string_view id, bool enabled);
  // The page side of a web view (the core script in the top frame of every page, then the
  // plugin scripts), for the window it is in.
  void install_scripts(WindowRecord& record);
  // A web view made to the definition, with its message channel, not yet placed or loaded.
  WebKitWebView* make_view(WindowRecord& record, const WindowSettings& settings);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer data);
  static void place(WindowRecord& added);
  Result<void> add_webview(WindowRecord& host, const WindowSettings& settings);
  // Takes the web view out at once and releases it from the loop, like a window (the call may
  // come from its own page).
  void close_added_view(WindowRecord& added);
  Result<void> reparent(WindowRecord& added, WindowRecord& target);

  // --- IPC (gtk_ipc_bridge.cpp) ---

  // Only a window's own web view may call the program's own commands and hear its events.
  [[nodiscard]] bool admitted(const WindowRecord& record, bool top_document) const;
  void evaluate(WindowRecord& record, std::string_view script);
  void answer(std::uint64_t window_id, std::uint64_t id, const std::string& json);
  Resolver resolver_for(std::uint64_t window_id, std::uint64_t callback, std::uint64_t error);
  void handle_message(WindowRecord& record, JSCValue* value);
  void invoke(WindowRecord& record, PageMessage& message, bool top_document, Resolver resolver);
  // A plugin command: admitted by the grant table for this window and page, then served by the
  // shell itself (the channel fetch, the drag region) or handed to the plugins.
  void plugin_call(WindowRecord& record, PageMessage& message, bool top_document,
                   Resolver resolver);
  void page_emit(WindowRecord& record, const PageMessage& message, bool top_document,
                 Resolver resolver);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data);

  // --- Events (gtk_events.cpp) ---

  std::vector<std::shared_ptr<const EventHandler>> listeners_of(std::string_view name);
  // Main thread: to every page that may hear the program, then (for an event to all targets)
  // to the process's listeners.
  void deliver_event(const std::string& name, const std::string& payload,
                     Listeners listeners = Listeners::run);

  // --- Channels (gtk_channels.cpp) ---

  // Main thread: the channels a page passes to a command are live from now on.
  void note_live_channels(WindowRecord& record, const Payload& payload);
  // Main thread: the page of this record has gone (navigated away or closed).
  void retire_channels(WindowRecord& record);
  [[nodiscard]] bool channel_live(std::uint64_t id) const;
  void forget_channels(std::string_view label);
  // The channels that a page of an added web view passes to a command, so that their messages
  // reach that page: the commands send them to the calling window.
  void note_channels(const WindowRecord& added, const Payload& payload);
  // The page that holds the channel: an added web view that passed it, else the window's own.
  [[nodiscard]] WindowRecord* channel_target(std::string_view window, std::uint64_t channel) const;
  // Main thread. The page hears that messages wait and fetches them all at once, so that they
  // reach it in the order sent whatever their kind.
  void channel_push(WindowRecord& record, std::uint64_t channel, ChannelMessage message);
  // Answers with the waiting messages, oldest first: {"j": value} for JSON, {"b": base64} for
  // bytes.
  void channel_fetch(WindowRecord& record, const Payload& payload, Resolver resolver);

  // --- Custom schemes (gtk_schemes.cpp) ---

  // The record of the web view that made a scheme request, if it is one of ours.
  WindowRecord* requester(WebKitURISchemeRequest* request) const;
  static void serve_page(WebKitURISchemeRequest* request, gpointer data);
  static void serve_asset(WebKitURISchemeRequest* request, gpointer data);
  // The program's own scheme `velqo`, registered only when the options give it a handler.
  static void serve_own_scheme(WebKitURISchemeRequest* request, gpointer data);
  // Registers the schemes above with the web context, each secure and CORS-enabled.
  void register_schemes();
};

}  // namespace velqo::platform::gtk
