// The window shell as the rest of the program sees it: windows addressed by label, events,
// scripts, the two file scopes, the folder picker and the process exit. Plain C++ with no GTK
// include, so every subsystem (and every unit test, through the headless shell) can use it.
//
// Every member may be called from any thread. The GTK shell carries calls from other threads
// over to its main loop and waits for the result there; results are therefore always those
// of the finished operation.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "platform/ipc.hpp"
#include "platform/window_settings.hpp"

namespace velqo::platform {

// Failures carry the shell's own error text.
using core::Result;

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  double scale_factor = 1.0;
  // The part that panels and docks leave free; absent: the whole monitor.
  std::optional<PhysicalRect> work_area{};
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

enum class Decorations : std::uint8_t { off, on };
enum class Fullscreen : std::uint8_t { off, on };
enum class AlwaysOnTop : std::uint8_t { off, on };

// What a window allows, as its definition and later calls have set it.
struct WindowTraits {
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool always_on_top = false;
  bool enabled = true;
  friend bool operator==(const WindowTraits&, const WindowTraits&) = default;
};

// A web view and the window that holds it. Every window holds one under its own label; more
// can be added to a window (add_webview).
struct WebviewInfo {
  std::string label;
  std::string window;
  friend bool operator==(const WebviewInfo&, const WebviewInfo&) = default;
};

// Handler of an application-level listener; receives the event's payload as JSON text.
using EventHandler = std::function<void(const std::string& payload)>;

// Receives every IPC call of the pages. True when the handler took the call (it is then
// answered exactly once, now or later); false when it does not know the command, in which case
// it must leave the call untouched so that the shell can reject it.
using InvokeHandler = std::function<bool(Invocation&&)>;

// One message of a channel: JSON text, or raw bytes (which reach the page as a Uint8Array).
using ChannelMessage = std::variant<std::string, core::json::Bytes>;

// The chosen folders in the picker's order, or nothing when the user cancelled.
using FolderPickDone =
    std::move_only_function<void(std::optional<std::vector<std::filesystem::path>>)>;

// Windows addressed by label: commands, queries and the monitors they see.
class Windows {
 public:
  // Operations on a label that names no window fail with "window not found: <label>".
  [[nodiscard]] virtual bool has_window(std::string_view label) = 0;
  // The labels of the open windows, in byte order.
  [[nodiscard]] virtual std::vector<std::string> window_labels() = 0;
  // Creates a window (with its web view on the definition's page) from a definition; fails
  // when the label is taken by a window or a web view, or is not a legal label.
  virtual Result<void> create_window(const WindowSettings& settings) = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> close(std::string_view label) = 0;
  // Gives the window the input focus; does not show, restore or unminimise it.
  virtual Result<void> set_focus(std::string_view label) = 0;
  virtual Result<void> set_title(std::string_view label, std::string_view title) = 0;
  // Sizes are of the client area.
  virtual Result<void> set_size(std::string_view label, LogicalSize size) = 0;
  virtual Result<void> set_min_size(std::string_view label, LogicalSize size) = 0;
  virtual Result<void> set_position(std::string_view label, LogicalPosition position) = 0;
  virtual Result<void> set_decorations(std::string_view label, Decorations decorations) = 0;
  // Centres the window on its current monitor.
  virtual Result<void> center(std::string_view label) = 0;
  virtual Result<void> minimize(std::string_view label) = 0;
  virtual Result<void> unminimize(std::string_view label) = 0;
  virtual Result<void> maximize(std::string_view label) = 0;
  virtual Result<void> unmaximize(std::string_view label) = 0;
  virtual Result<void> set_fullscreen(std::string_view label, Fullscreen fullscreen) = 0;
  [[nodiscard]] virtual Result<bool> is_fullscreen(std::string_view label) = 0;
  virtual Result<void> set_always_on_top(std::string_view label, AlwaysOnTop always_on_top) = 0;
  [[nodiscard]] virtual Result<std::string> title(std::string_view label) = 0;
  [[nodiscard]] virtual Result<WindowTraits> traits(std::string_view label) = 0;
  // The window's theme: the one its definition forces, else the desktop's.
  [[nodiscard]] virtual Result<Theme> theme(std::string_view label) = 0;

  // Window queries, in physical pixels. Outer: the frame; inner: the client area.
  [[nodiscard]] virtual Result<PhysicalPosition> outer_position(std::string_view label) = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> inner_position(std::string_view label) = 0;
  [[nodiscard]] virtual Result<PhysicalSize> outer_size(std::string_view label) = 0;
  [[nodiscard]] virtual Result<PhysicalSize> inner_size(std::string_view label) = 0;
  [[nodiscard]] virtual Result<double> scale_factor(std::string_view label) = 0;
  [[nodiscard]] virtual Result<bool> is_visible(std::string_view label) = 0;
  [[nodiscard]] virtual Result<bool> is_focused(std::string_view label) = 0;
  [[nodiscard]] virtual Result<bool> is_maximized(std::string_view label) = 0;
  [[nodiscard]] virtual Result<bool> is_minimized(std::string_view label) = 0;

  // Monitors as the window sees them. Nothing (not an error) when there is no such monitor.
  [[nodiscard]] virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) = 0;
  [[nodiscard]] virtual Result<std::optional<Monitor>> primary_monitor(std::string_view label) = 0;
  [[nodiscard]] virtual Result<std::vector<Monitor>> available_monitors(std::string_view label) = 0;
  // The pointer on the window's screen, in physical pixels of the screen.
  [[nodiscard]] virtual Result<PhysicalPosition> cursor_position(std::string_view label) = 0;

 protected:
  Windows() = default;
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;
  ~Windows() = default;
};

// The web views inside the windows.
class Webviews {
 public:
  // Web views, addressed by their own label. Positions are of the web view within its window's
  // client area; sizes are of the web view. A window's own web view fills the window: its size
  // is the window's client area, and setting it resizes the window.
  [[nodiscard]] virtual std::vector<WebviewInfo> webviews() = 0;
  // Adds a web view to a window, at the definition's position (x, y: absent or below 0 count
  // as 0) and size, on the definition's page. The label follows the window label rules.
  virtual Result<void> add_webview(std::string_view window, const WindowSettings& settings) = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> webview_position(std::string_view label) = 0;
  [[nodiscard]] virtual Result<PhysicalSize> webview_size(std::string_view label) = 0;
  virtual Result<void> set_webview_size(std::string_view label, LogicalSize size) = 0;
  // Closing a window's own web view closes the window.
  virtual Result<void> close_webview(std::string_view label) = 0;
  // Moves an added web view into another window; a window's own web view cannot move.
  virtual Result<void> reparent_webview(std::string_view label, std::string_view window) = 0;
  // Opens the web view's inspector, or closes it when open; fails when the web view has no
  // developer tools.
  virtual Result<void> toggle_devtools(std::string_view label) = 0;

 protected:
  Webviews() = default;
  Webviews(const Webviews&) = delete;
  Webviews& operator=(const Webviews&) = delete;
  ~Webviews() = default;
};

// Events, scripts and channels: what reaches the pages and the program's listeners.
class Events {
 public:
  // Emits an event to all targets: every page of every window and every listener of the
  // process. The name is checked first (see check_event_name); a refused name emits nothing.
  virtual Result<void> emit(std::string_view name, std::string payload_json) = 0;
  // Emits an event addressed to one window. Pages hear it as they hear any event; the
  // program's own listeners, which listen at the application level, do not. Fails with
  // "window not found: <label>" when the target names no window.
  virtual Result<void> emit_to(std::string_view target, std::string_view name,
                               std::string payload_json) = 0;
  // Registers a listener, kept for the life of the process, for events of this name emitted by
  // the program or by a page. It runs on the thread that delivers events.
  virtual void listen(std::string name, EventHandler handler) = 0;

  // Evaluates a script in the window's page; succeeds once the script has been handed over.
  virtual Result<void> eval(std::string_view label, std::string_view script) = 0;

  // Sends a message over a channel that the window's page passed to a command. Messages of one
  // channel reach the page in the order sent. Fails once the page that passed the channel has
  // gone (navigated away or closed), so that a command streaming to it can stop.
  virtual Result<void> channel_send(std::string_view label, std::uint64_t channel,
                                    ChannelMessage message) = 0;

 protected:
  Events() = default;
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;
  ~Events() = default;
};

// The two run-time file scopes.
class Scopes {
 public:
  // The file-system scope (of the shell's own file service) and the asset-protocol scope, each
  // grown one exact file at a time and kept for the life of the program.
  virtual Result<void> allow_file_in_fs_scope(const std::filesystem::path& path) = 0;
  virtual Result<void> allow_file_in_asset_scope(const std::filesystem::path& path) = 0;
  [[nodiscard]] virtual bool is_allowed_in_fs_scope(const std::filesystem::path& path) = 0;
  [[nodiscard]] virtual bool is_allowed_in_asset_scope(const std::filesystem::path& path) = 0;

 protected:
  Scopes() = default;
  Scopes(const Scopes&) = delete;
  Scopes& operator=(const Scopes&) = delete;
  ~Scopes() = default;
};

// The whole shell: every part above, plus the folder picker, the process exit and the
// hand-off to the main thread.
class Shell : public Windows, public Webviews, public Events, public Scopes {
 public:
  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  virtual ~Shell() = default;

  // Shows the native picker for several folders without waiting for it; `done` runs exactly
  // once, later and on another thread, when the user closes the picker. A failure means the
  // picker could not be shown and `done` never runs.
  virtual Result<void> pick_folders(std::optional<std::string> title, FolderPickDone done) = 0;

  // Flushes standard output and ends the process at once with this code: windows are not
  // closed and pending calls stay unanswered.
  virtual void exit(int code) = 0;

  // Runs the job on the thread that delivers events and inline commands (the main thread),
  // after the caller has returned when called from another thread.
  virtual void post(std::move_only_function<void()> job) = 0;
};

// Event names may hold only letters and digits (of any script) and "-", "/", ":", "_".
[[nodiscard]] bool is_legal_event_name(std::string_view name);
// Success for a legal name, otherwise the shell's illegal-event-name error.
[[nodiscard]] Result<void> check_event_name(std::string_view name);

// Window titles are cut to this many characters: the window system refuses a title of some
// megabytes with an error, and no title bar shows more.
inline constexpr std::size_t kMaxTitleChars = 4096;
// The title's first kMaxTitleChars characters, never cutting a UTF-8 sequence apart.
[[nodiscard]] std::string_view cut_title(std::string_view title);

// Window and web-view labels follow the event-name rule.
[[nodiscard]] Result<void> check_label(std::string_view label);

// Hands a call to the handler; a call that the handler does not take is rejected with
// "Command <name> not found".
void deliver_invocation(const InvokeHandler& handler, Invocation&& call);

}  // namespace velqo::platform
