// The window shell on GTK 3 and WebKitGTK 4.1: one GTK window with one web view per window
// definition, all views sharing one web context; the program's own schemes; the IPC bridge
// between the pages' core script and the program; events, scripts and the file scopes.
//
// GTK runs on the thread that called create() (the main thread). Every member may be called
// from any thread: calls from other threads are carried over to the main loop and, where they
// have a result, wait for it there; calls made on the main thread run at once.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/app_context.hpp"
#include "platform/shell.hpp"
#include "platform/uri_scheme.hpp"

typedef struct _GtkWindow GtkWindow;

namespace velqo::platform::gtk {

struct ShellOptions {
  // Windows, embedded assets, policy and scope patterns; must outlive the shell.
  const config::AppContext* context = nullptr;
  // Every IPC call of an admitted page.
  InvokeHandler invoke;
  // Every plugin call that the grant table admits (except the shell's own channel fetch and
  // the drag-region commands); a call it does not take is rejected as not found.
  PluginHandler plugins;
  // The program's own scheme `velqo`; when empty the scheme is not registered at all.
  std::optional<UriSchemeHandler> velqo_scheme;
  // Keeps the run-time scope grants across restarts; empty: for this run only.
  std::filesystem::path scope_store;
};

class GtkShell final : public Shell {
 public:
  // Initialises GTK (X11 backend unless GDK_BACKEND says otherwise), registers the schemes and
  // creates the windows whose definitions ask for it. The main loop is not started yet.
  [[nodiscard]] static std::expected<std::unique_ptr<GtkShell>, std::string> create(
      ShellOptions options);

  ~GtkShell() override;

  // Runs the GTK main loop on the main thread; returns 0 once the last window has closed.
  int run();

  [[nodiscard]] bool has_window(std::string_view label) override;
  [[nodiscard]] std::vector<std::string> window_labels() override;
  Result<void> create_window(const WindowSettings& settings) override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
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
  // The definition's forced theme, else GTK's: a preferred dark variant or a "-dark" theme.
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

  // An added web view lies over the window's own, at its position, and is the window's
  // overlay child; its pages reach the plugins under the window's label and never the
  // program's own commands or events.
  [[nodiscard]] std::vector<WebviewInfo> webviews() override;
  Result<void> add_webview(std::string_view window, const WindowSettings& settings) override;
  [[nodiscard]] Result<PhysicalPosition> webview_position(std::string_view label) override;
  [[nodiscard]] Result<PhysicalSize> webview_size(std::string_view label) override;
  Result<void> set_webview_size(std::string_view label, LogicalSize size) override;
  Result<void> close_webview(std::string_view label) override;
  Result<void> reparent_webview(std::string_view label, std::string_view window) override;
  Result<void> toggle_devtools(std::string_view label) override;

  // From other threads, emit(), emit_to() and eval() hand their work to the main loop without
  // waiting for it (they report only what they can check at once: the event name, the window), so
  // that a thread streaming events while holding a lock can never wait on an inline command
  // that waits for that lock.
  Result<void> emit(std::string_view name, std::string payload_json) override;
  Result<void> emit_to(std::string_view target, std::string_view name,
                       std::string payload_json) override;
  void listen(std::string name, EventHandler handler) override;
  Result<void> eval(std::string_view label, std::string_view script) override;

  Result<void> allow_file_in_fs_scope(const std::filesystem::path& path) override;
  Result<void> allow_file_in_asset_scope(const std::filesystem::path& path) override;
  // Files added at run time (now or by an earlier run).
  [[nodiscard]] bool is_allowed_in_fs_scope(const std::filesystem::path& path) override;
  // What the asset protocol serves: the configured patterns and the files added at run time.
  [[nodiscard]] bool is_allowed_in_asset_scope(const std::filesystem::path& path) override;

  Result<void> pick_folders(std::optional<std::string> title, FolderPickDone done) override;

  Result<void> channel_send(std::string_view label, std::uint64_t channel,
                            ChannelMessage message) override;

  void exit(int code) override;
  void post(std::move_only_function<void()> job) override;

  // The GTK window of that label, or null. Main thread only (dialogs are shown over it).
  [[nodiscard]] GtkWindow* gtk_window(std::string_view label) const;

  // The shell's inner state; only create() makes one.
  struct State;
  explicit GtkShell(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace velqo::platform::gtk
