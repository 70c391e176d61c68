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

#include "platform/ipc.hpp"

namespace velqo::platform {

// Failures carry the shell's own error text.
template <class T>
using Result = std::expected<T, std::string>;

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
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

struct Monitor {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

enum class Decorations : std::uint8_t { off, on };
enum class Fullscreen : std::uint8_t { off, on };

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

class Shell {
 public:
  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  virtual ~Shell() = default;

  // Windows. Operations on a label that names no window fail with "window not found: <label>".
  [[nodiscard]] virtual bool has_window(std::string_view label) = 0;
  virtual Result<void> show(std::string_view label) = 0;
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
  virtual Result<void> set_fullscreen(std::string_view label, Fullscreen fullscreen) = 0;
  [[nodiscard]] virtual Result<bool> is_fullscreen(std::string_view label) = 0;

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

  // Emits an event to all targets: every page of every window and every listener of the
  // process. The name is checked first (see check_event_name); a refused name emits nothing.
  virtual Result<void> emit(std::string_view name, std::string payload_json) = 0;
  // Registers a listener, kept for the life of the process, for events of this name emitted by
  // the program or by a page. It runs on the thread that delivers events.
  virtual void listen(std::string name, EventHandler handler) = 0;

  // Evaluates a script in the window's page; succeeds once the script has been handed over.
  virtual Result<void> eval(std::string_view label, std::string_view script) = 0;

  // The file-system scope (of the shell's own file service) and the asset-protocol scope, each
  // grown one exact file at a time and kept for the life of the program.
  virtual Result<void> allow_file_in_fs_scope(const std::filesystem::path& path) = 0;
  virtual Result<void> allow_file_in_asset_scope(const std::filesystem::path& path) = 0;
  [[nodiscard]] virtual bool is_allowed_in_fs_scope(const std::filesystem::path& path) = 0;
  [[nodiscard]] virtual bool is_allowed_in_asset_scope(const std::filesystem::path& path) = 0;

  // Shows the native picker for several folders without waiting for it; `done` runs exactly
  // once, later and on another thread, when the user closes the picker. A failure means the
  // picker could not be shown and `done` never runs.
  virtual Result<void> pick_folders(std::optional<std::string> title, FolderPickDone done) = 0;

  // Sends a message over a channel that the window's page passed to a command. Messages of one
  // channel reach the page in the order sent; a message for a page that has gone is dropped.
  virtual Result<void> channel_send(std::string_view label, std::uint64_t channel,
                                    ChannelMessage message) = 0;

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

// Hands a call to the handler; a call that the handler does not take is rejected with
// "Command <name> not found".
void deliver_invocation(const InvokeHandler& handler, Invocation&& call);

}  // namespace velqo::platform
