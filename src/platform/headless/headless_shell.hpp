// A window shell without a display: windows are records whose state the operations change,
// events go straight to the in-process listeners, and everything the program asks of the
// shell is recorded so that tests can look at it. Errors can be injected per operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "platform/ipc.hpp"
#include "platform/shell.hpp"

namespace velqo::platform {

// The state of one headless window. Positions and sizes are logical; the physical values
// that the queries report are these times the scale factor.
struct HeadlessWindow {
  // Frame around the client area while the window is decorated, in physical pixels.
  struct Frame {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    friend bool operator==(const Frame&, const Frame&) = default;
  };

  std::string title{};
  // The page its web view shows.
  PageAddress page{};
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  Decorations decorations = Decorations::on;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool enabled = true;
  // The theme the window's definition forces; absent: the desktop's.
  std::optional<Theme> theme{};
  bool devtools = false;       // its web view has developer tools
  bool devtools_open = false;  // they are open
  LogicalPosition position{};  // of the frame
  LogicalSize size{800, 600};  // of the client area
  LogicalSize min_size{};
  double scale_factor = 1.0;
  Frame frame{};

  friend bool operator==(const HeadlessWindow&, const HeadlessWindow&) = default;
};

// A web view added to a window. Its position and size are logical, within the window's client
// area.
struct HeadlessWebview {
  std::string window;
  PageAddress page{};
  LogicalPosition position{};
  LogicalSize size{};
  bool devtools = false;       // has developer tools
  bool devtools_open = false;  // they are open
  friend bool operator==(const HeadlessWebview&, const HeadlessWebview&) = default;
};

// One call made to the shell: the operation (the member's name), the window label (empty for
// operations without one) and the arguments as text.
struct CallRecord {
  std::string operation;
  std::string window;
  std::string args;
  friend bool operator==(const CallRecord&, const CallRecord&) = default;
};

struct EmittedEvent {
  std::string name;
  std::string payload;
  // The window whose page emitted it; nothing when the program emitted it.
  std::optional<std::string> source;
  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

struct ChannelRecord {
  std::string window;
  std::uint64_t channel = 0;
  ChannelMessage message;
  friend bool operator==(const ChannelRecord&, const ChannelRecord&) = default;
};

struct EvaluatedScript {
  std::string window;
  std::string script;
  friend bool operator==(const EvaluatedScript&, const EvaluatedScript&) = default;
};

// How a call was answered: the outcome and the JSON text carried to the page.
struct CallAnswer {
  Outcome outcome = Outcome::reject;
  std::string json;
  friend bool operator==(const CallAnswer&, const CallAnswer&) = default;
};

namespace detail {
// The result of an operation whose body returns T (or already a Result<T>).
template <class T>
struct AsResult {
  using type = Result<T>;
};
template <class T>
struct AsResult<Result<T>> {
  using type = Result<T>;
};
template <class Fn>
using WindowResult = typename AsResult<std::invoke_result_t<Fn, HeadlessWindow&>>::type;
}  // namespace detail

class HeadlessShell final : public Shell {
 public:
  HeadlessShell() = default;
  ~HeadlessShell() override = default;

  // --- Set-up by tests ---
  void add_window(std::string label, HeadlessWindow initial = {});
  // A copy of the window's current state, or nothing once it is closed (or was never added).
  [[nodiscard]] std::optional<HeadlessWindow> window(std::string_view label) const;
  // An added web view, or nothing once it is closed (or was never added).
  [[nodiscard]] std::optional<HeadlessWebview> added_webview(std::string_view label) const;
  // The monitors every window sees (none by default) and which of them is the primary one.
  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary = 0);
  // The desktop's theme (light by default) and the pointer's place on the screen.
  void set_desktop_theme(Theme theme);
  void set_cursor_position(PhysicalPosition position);
  // The next call of the operation (a member name such as "set_title") fails with this text;
  // several calls queue several failures.
  void fail_next(std::string operation, std::string error);
  // Every call of the operation fails with this text until clear_failures().
  void fail_always(std::string operation, std::string error);
  void clear_failures();

  // --- What the program did ---
  [[nodiscard]] std::vector<CallRecord> calls() const;
  [[nodiscard]] std::vector<EmittedEvent> events() const;
  [[nodiscard]] std::vector<EvaluatedScript> scripts() const;
  [[nodiscard]] std::optional<int> exit_code() const;
  // Every channel message sent, in order.
  [[nodiscard]] std::vector<ChannelRecord> channel_messages() const;
  // Forgets the recorded calls, events and scripts (not the windows or scopes).
  void clear_records();

  // --- The page side ---
  // A page in the window emits an event to all targets; it reaches the listeners as the
  // program's own events do.
  Result<void> page_emit(std::string_view label, std::string_view name, std::string payload_json);
  void set_invoke_handler(InvokeHandler handler);
  // Hands the call to the invoke handler as the shell does: a call that the handler does not
  // take is rejected with "Command <name> not found".
  void invoke(Invocation call);
  // Builds a call from the page of `window` (nothing: a caller outside any window) and invokes
  // it; the future becomes ready once the call is answered, and holds broken_promise when the
  // call is dropped unanswered. Throws std::invalid_argument when `args_json` is not JSON.
  [[nodiscard]] std::future<CallAnswer> call(std::string command, std::string_view args_json,
                                             std::optional<std::string> window = "main");
  // The same with a raw bytes body.
  [[nodiscard]] std::future<CallAnswer> call(std::string command, core::json::Bytes body,
                                             std::optional<std::string> window = "main");

  // --- The folder picker, answered by the test ---
  [[nodiscard]] std::size_t pending_folder_picks() const;
  // Closes the oldest open picker with this answer (nothing: cancelled); false when none is
  // open. The completion runs on the calling thread.
  bool complete_folder_pick(std::optional<std::vector<std::filesystem::path>> answer);

  // --- Shell ---
  [[nodiscard]] bool has_window(std::string_view label) override;
  [[nodiscard]] std::vector<std::string> window_labels() override;
  // The window starts in the state its definition gives (its own web view shows the
  // definition's page, recorded as the page URL); the frame is none.
  Result<void> create_window(const WindowSettings& settings) override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  // Closes the window's added web views too.
  Result<void> close(std::string_view label) override;
  Result<void> set_focus(std::string_view label) override;
  Result<void> set_title(std::string_view label, std::string_view title) override;
  Result<void> set_size(std::string_view label, LogicalSize size) override;
  Result<void> set_min_size(std::string_view label, LogicalSize size) override;
  Result<void> set_position(std::string_view label, LogicalPosition position) override;
  Result<void> set_decorations(std::string_view label, Decorations decorations) override;
  Result<void> center(std::string_view label) override;
  Result<void> minimize(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> maximize(std::string_view label) override;
  Result<void> unmaximize(std::string_view label) override;
  Result<void> set_fullscreen(std::string_view label, Fullscreen fullscreen) override;
  [[nodiscard]] Result<bool> is_fullscreen(std::string_view label) override;
  Result<void> set_always_on_top(std::string_view label, AlwaysOnTop always_on_top) override;
  [[nodiscard]] Result<std::string> title(std::string_view label) override;
  [[nodiscard]] Result<WindowTraits> traits(std::string_view label) override;
  [[nodiscard]] Result<Theme> theme(std::string_view label) override;

  [[nodiscard]] Result<PhysicalPosition> outer_position(std::string_view label) override;
  [[nodiscard]] Result<PhysicalPosition> inner_position(std::string_view label) override;
  [[nodiscard]] Result<PhysicalSize> outer_size(std::string_view label) override;
  [[nodiscard]] Result<PhysicalSize> inner_size(std::string_view label) override;
  [[nodiscard]] Result<double> scale_factor(std::string_view label) override;
  [[nodiscard]] Result<bool> is_visible(std::string_view label) override;
  [[nodiscard]] Result<bool> is_focused(std::string_view label) override;
  [[nodiscard]] Result<bool> is_maximized(std::string_view label) override;
  [[nodiscard]] Result<bool> is_minimized(std::string_view label) override;

  [[nodiscard]] Result<std::optional<Monitor>> current_monitor(std::string_view label) override;
  [[nodiscard]] Result<std::optional<Monitor>> primary_monitor(std::string_view label) override;
  [[nodiscard]] Result<std::vector<Monitor>> available_monitors(std::string_view label) override;
  [[nodiscard]] Result<PhysicalPosition> cursor_position(std::string_view label) override;

  // Every window's own web view, then the added ones, each group in label order.
  [[nodiscard]] std::vector<WebviewInfo> webviews() override;
  Result<void> add_webview(std::string_view window, const WindowSettings& settings) override;
  [[nodiscard]] Result<PhysicalPosition> webview_position(std::string_view label) override;
  [[nodiscard]] Result<PhysicalSize> webview_size(std::string_view label) override;
  Result<void> set_webview_size(std::string_view label, LogicalSize size) override;
  Result<void> close_webview(std::string_view label) override;
  Result<void> reparent_webview(std::string_view label, std::string_view window) override;
  Result<void> toggle_devtools(std::string_view label) override;

  Result<void> emit(std::string_view name, std::string payload_json) override;
  // Recorded among events() like emit(), and as an "emit_to" call naming the target.
  Result<void> emit_to(std::string_view target, std::string_view name,
                       std::string payload_json) override;
  void listen(std::string name, EventHandler handler) override;
  Result<void> eval(std::string_view label, std::string_view script) override;

  Result<void> allow_file_in_fs_scope(const std::filesystem::path& path) override;
  Result<void> allow_file_in_asset_scope(const std::filesystem::path& path) override;
  [[nodiscard]] bool is_allowed_in_fs_scope(const std::filesystem::path& path) override;
  [[nodiscard]] bool is_allowed_in_asset_scope(const std::filesystem::path& path) override;

  Result<void> pick_folders(std::optional<std::string> title, FolderPickDone done) override;

  // Records the message for channel_messages().
  Result<void> channel_send(std::string_view label, std::uint64_t channel,
                            ChannelMessage message) override;

  // Records the code instead of ending the process.
  void exit(int code) override;
  // Runs the job at once on the calling thread.
  void post(std::move_only_function<void()> job) override;

 private:
  struct Failure {
    std::deque<std::string> next;
    std::optional<std::string> always;
  };
  struct Listener {
    std::string name;
    std::shared_ptr<const EventHandler> handler;
  };

  // Runs fn on the window's state under the lock, after recording the call; fails when there
  // is no such window or a failure was injected for the operation.
  template <class Fn>
  auto with_window(std::string_view operation, std::string_view label, std::string args, Fn&& fn)
      -> detail::WindowResult<Fn>;
  template <class Fn>
  auto with_webview(std::string_view operation, std::string_view label, std::string args, Fn&& fn)
      -> std::invoke_result_t<Fn, HeadlessWindow&, HeadlessWebview*>;
  void record(std::string_view operation, std::string_view window, std::string args);
  std::optional<std::string> take_failure(std::string_view operation);
  std::optional<Monitor> monitor_of(const HeadlessWindow& window) const;
  // Under the lock: whether a window or a web view holds the label.
  bool label_taken(std::string_view label) const;
  void drop_window(std::string_view label);
  std::vector<std::shared_ptr<const EventHandler>> listeners_of(std::string_view name) const;
  Result<void> allow(std::string_view operation, std::unordered_set<std::string>& scope,
                     const std::filesystem::path& path);
  std::future<CallAnswer> make_call(std::string command, Payload payload,
                                    std::optional<std::string> window);

  mutable std::mutex m_mutex;
  std::map<std::string, HeadlessWindow, std::less<>> m_windows;
  std::map<std::string, HeadlessWebview, std::less<>> m_webviews;
  Theme m_desktop_theme = Theme::light;
  PhysicalPosition m_cursor{};
  std::vector<Monitor> m_monitors;
  std::optional<std::size_t> m_primary;
  std::map<std::string, Failure, std::less<>> m_failures;
  std::vector<CallRecord> m_calls;
  std::vector<EmittedEvent> m_events;
  std::vector<EvaluatedScript> m_scripts;
  std::vector<ChannelRecord> m_channel_messages;
  std::vector<Listener> m_listeners;
  // Native path texts, matched exactly.
  std::unordered_set<std::string> m_fs_scope;
  std::unordered_set<std::string> m_asset_scope;
  std::deque<FolderPickDone> m_folder_picks;
  InvokeHandler m_invoke_handler;
  std::optional<int> m_exit_code;
};

}  // namespace velqo::platform
