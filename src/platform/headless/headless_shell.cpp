#include "platform/headless/headless_shell.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace velqo::platform {
namespace {

// The operations that can fail, by member name.
constexpr std::array kFallibleOperations = {
    std::string_view("create_window"),
    std::string_view("show"),
    std::string_view("hide"),
    std::string_view("close"),
    std::string_view("set_focus"),
    std::string_view("set_title"),
    std::string_view("set_size"),
    std::string_view("set_min_size"),
    std::string_view("set_position"),
    std::string_view("set_decorations"),
    std::string_view("center"),
    std::string_view("minimize"),
    std::string_view("unminimize"),
    std::string_view("maximize"),
    std::string_view("unmaximize"),
    std::string_view("set_fullscreen"),
    std::string_view("is_fullscreen"),
    std::string_view("set_always_on_top"),
    std::string_view("title"),
    std::string_view("traits"),
    std::string_view("theme"),
    std::string_view("outer_position"),
    std::string_view("inner_position"),
    std::string_view("outer_size"),
    std::string_view("inner_size"),
    std::string_view("scale_factor"),
    std::string_view("is_visible"),
    std::string_view("is_focused"),
    std::string_view("is_maximized"),
    std::string_view("is_minimized"),
    std::string_view("current_monitor"),
    std::string_view("primary_monitor"),
    std::string_view("available_monitors"),
    std::string_view("cursor_position"),
    std::string_view("add_webview"),
    std::string_view("webview_position"),
    std::string_view("webview_size"),
    std::string_view("set_webview_size"),
    std::string_view("close_webview"),
    std::string_view("reparent_webview"),
    std::string_view("toggle_devtools"),
    std::string_view("emit"),
    std::string_view("emit_to"),
    std::string_view("eval"),
    std::string_view("allow_file_in_fs_scope"),
    std::string_view("allow_file_in_asset_scope"),
    std::string_view("pick_folders"),
    std::string_view("channel_send"),
};

void require_fallible(std::string_view operation) {
  if (std::ranges::find(kFallibleOperations, operation) == kFallibleOperations.end())
    throw std::invalid_argument("no fallible shell operation named " + std::string(operation));
}

template <class T>
T saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(std::lround(v));
}

bool decorated(const HeadlessWindow& w) {
  return w.decorations == Decorations::on;
}

PhysicalPosition outer_position_of(const HeadlessWindow& w) {
  return {saturate<std::int32_t>(w.position.x * w.scale_factor),
          saturate<std::int32_t>(w.position.y * w.scale_factor)};
}

PhysicalSize inner_size_of(const HeadlessWindow& w) {
  return {saturate<std::uint32_t>(w.size.width * w.scale_factor),
          saturate<std::uint32_t>(w.size.height * w.scale_factor)};
}

PhysicalPosition inner_position_of(const HeadlessWindow& w) {
  PhysicalPosition p = outer_position_of(w);
  if (!decorated(w)) return p;
  return {saturate<std::int32_t>(double(p.x) + w.frame.left),
          saturate<std::int32_t>(double(p.y) + w.frame.top)};
}

PhysicalSize outer_size_of(const HeadlessWindow& w) {
  PhysicalSize s = inner_size_of(w);
  if (!decorated(w)) return s;
  return {saturate<std::uint32_t>(double(s.width) + w.frame.left + w.frame.right),
          saturate<std::uint32_t>(double(s.height) + w.frame.top + w.frame.bottom)};
}

std::string on_off(bool on) {
  return on ? "on" : "off";
}

std::string path_text(const std::filesystem::path& path) {
  return path.native();
}

}  // namespace

// --- Set-up ---

void HeadlessShell::add_window(std::string label, HeadlessWindow initial) {
  std::lock_guard lock(m_mutex);
  m_windows.insert_or_assign(std::move(label), std::move(initial));
}

std::optional<HeadlessWindow> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(label);
  if (it == m_windows.end()) return std::nullopt;
  return it->second;
}

void HeadlessShell::set_monitors(std::vector<Monitor> monitors,
                                 std::optional<std::size_t> primary) {
  std::lock_guard lock(m_mutex);
  m_monitors = std::move(monitors);
  m_primary = primary;
}

std::optional<HeadlessWebview> HeadlessShell::added_webview(std::string_view label) const {
  std::lock_guard lock(m_mutex);
  auto it = m_webviews.find(label);
  if (it == m_webviews.end()) return std::nullopt;
  return it->second;
}

void HeadlessShell::set_desktop_theme(Theme theme) {
  std::lock_guard lock(m_mutex);
  m_desktop_theme = theme;
}

void HeadlessShell::set_cursor_position(PhysicalPosition position) {
  std::lock_guard lock(m_mutex);
  m_cursor = position;
}

void HeadlessShell::fail_next(std::string operation, std::string error) {
  require_fallible(operation);
  std::lock_guard lock(m_mutex);
  m_failures[std::move(operation)].next.push_back(std::move(error));
}

void HeadlessShell::fail_always(std::string operation, std::string error) {
  require_fallible(operation);
  std::lock_guard lock(m_mutex);
  m_failures[std::move(operation)].always = std::move(error);
}

void HeadlessShell::clear_failures() {
  std::lock_guard lock(m_mutex);
  m_failures.clear();
}

// --- Records ---

std::vector<CallRecord> HeadlessShell::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<EmittedEvent> HeadlessShell::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<EvaluatedScript> HeadlessShell::scripts() const {
  std::lock_guard lock(m_mutex);
  return m_scripts;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(m_mutex);
  return m_exit_code;
}

void HeadlessShell::clear_records() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
  m_events.clear();
  m_scripts.clear();
  m_channel_messages.clear();
}

void HeadlessShell::record(std::string_view operation, std::string_view window, std::string args) {
  m_calls.push_back({std::string(operation), std::string(window), std::move(args)});
}

std::optional<std::string> HeadlessShell::take_failure(std::string_view operation) {
  auto it = m_failures.find(operation);
  if (it == m_failures.end()) return std::nullopt;
  Failure& failure = it->second;
  if (!failure.next.empty()) {
    std::string error = std::move(failure.next.front());
    failure.next.pop_front();
    return error;
  }
  return failure.always;
}

template <class Fn>
auto HeadlessShell::with_window(std::string_view operation, std::string_view label,
                                std::string args, Fn&& fn) -> detail::WindowResult<Fn> {
  std::lock_guard lock(m_mutex);
  record(operation, label, std::move(args));
  auto it = m_windows.find(label);
  if (it == m_windows.end()) return std::unexpected("window not found: " + std::string(label));
  if (auto error = take_failure(operation)) return std::unexpected(std::move(*error));
  if constexpr (std::is_void_v<std::invoke_result_t<Fn, HeadlessWindow&>>) {
    fn(it->second);
    return {};
  } else {
    return fn(it->second);
  }
}

// --- Page side ---

Result<void> HeadlessShell::page_emit(std::string_view label, std::string_view name,
                                      std::string payload_json) {
  std::vector<std::shared_ptr<const EventHandler>> handlers;
  {
    std::lock_guard lock(m_mutex);
    if (!m_windows.contains(label))
      return std::unexpected("window not found: " + std::string(label));
    if (auto legal = check_event_name(name); !legal) return legal;
    m_events.push_back({std::string(name), payload_json, std::string(label)});
    handlers = listeners_of(name);
  }
  for (const auto& handler : handlers) (*handler)(payload_json);
  return {};
}

void HeadlessShell::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(m_mutex);
  m_invoke_handler = std::move(handler);
}

void HeadlessShell::invoke(Invocation call) {
  InvokeHandler handler;
  {
    std::lock_guard lock(m_mutex);
    handler = m_invoke_handler;
  }
  deliver_invocation(handler, std::move(call));
}

std::future<CallAnswer> HeadlessShell::make_call(std::string command, Payload payload,
                                                 std::optional<std::string> window) {
  std::promise<CallAnswer> promise;
  auto answer = promise.get_future();
  Invocation call{
      .command = std::move(command),
      .payload = std::move(payload),
      .window = window,
      .webview = window.value_or(""),
      .origin = "",
      .top_frame = true,
      .resolver =
          Resolver([promise = std::move(promise)](Outcome outcome, std::string json) mutable {
            promise.set_value({outcome, std::move(json)});
          }),
  };
  invoke(std::move(call));
  return answer;
}

std::future<CallAnswer> HeadlessShell::call(std::string command, std::string_view args_json,
                                            std::optional<std::string> window) {
  auto args = core::json::parse(args_json);
  if (!args) throw std::invalid_argument("call arguments are not JSON: " + args.error().describe());
  return make_call(std::move(command), std::move(*args), std::move(window));
}

std::future<CallAnswer> HeadlessShell::call(std::string command, core::json::Bytes body,
                                            std::optional<std::string> window) {
  return make_call(std::move(command), std::move(body), std::move(window));
}

// --- Folder picker ---

std::size_t HeadlessShell::pending_folder_picks() const {
  std::lock_guard lock(m_mutex);
  return m_folder_picks.size();
}

bool HeadlessShell::complete_folder_pick(std::optional<std::vector<std::filesystem::path>> answer) {
  FolderPickDone done;
  {
    std::lock_guard lock(m_mutex);
    if (m_folder_picks.empty()) return false;
    done = std::move(m_folder_picks.front());
    m_folder_picks.pop_front();
  }
  done(std::move(answer));
  return true;
}

std::vector<ChannelRecord> HeadlessShell::channel_messages() const {
  std::lock_guard lock(m_mutex);
  return m_channel_messages;
}

Result<void> HeadlessShell::channel_send(std::string_view label, std::uint64_t channel,
                                         ChannelMessage message) {
  std::lock_guard lock(m_mutex);
  record("channel_send", label, std::to_string(channel));
  if (auto error = take_failure("channel_send")) return std::unexpected(std::move(*error));
  if (!m_windows.contains(label)) return std::unexpected("window not found: " + std::string(label));
  m_channel_messages.push_back({std::string(label), channel, std::move(message)});
  return {};
}

Result<void> HeadlessShell::pick_folders(std::optional<std::string> title, FolderPickDone done) {
  std::lock_guard lock(m_mutex);
  record("pick_folders", "", title.value_or(""));
  if (auto error = take_failure("pick_folders")) return std::unexpected(std::move(*error));
  m_folder_picks.push_back(std::move(done));
  return {};
}

// --- Windows ---

bool HeadlessShell::has_window(std::string_view label) {
  std::lock_guard lock(m_mutex);
  record("has_window", label, "");
  return m_windows.contains(label);
}

std::vector<std::string> HeadlessShell::window_labels() {
  std::lock_guard lock(m_mutex);
  record("window_labels", "", "");
  std::vector<std::string> labels;
  for (const auto& [label, window] : m_windows) labels.push_back(label);
  return labels;
}

bool HeadlessShell::label_taken(std::string_view label) const {
  return m_windows.contains(label) || m_webviews.contains(label);
}

Result<void> HeadlessShell::create_window(const WindowSettings& settings) {
  std::lock_guard lock(m_mutex);
  record("create_window", settings.label, settings.url.value);
  if (auto legal = check_label(settings.label); !legal) return legal;
  if (label_taken(settings.label))
    return std::unexpected("a window labelled " + settings.label + " already exists");
  if (auto error = take_failure("create_window")) return std::unexpected(std::move(*error));
  HeadlessWindow w;
  w.title = std::string(cut_title(settings.title));
  w.page = settings.url;
  w.visible = settings.visible;
  w.focused = settings.visible && settings.focus;
  w.maximized = settings.maximized;
  w.fullscreen = settings.fullscreen;
  w.decorations = settings.decorations ? Decorations::on : Decorations::off;
  w.resizable = settings.resizable;
  w.maximizable = settings.maximizable;
  w.minimizable = settings.minimizable;
  w.closable = settings.closable;
  w.always_on_top = settings.always_on_top;
  w.theme = settings.theme;
  w.devtools = settings.devtools.value_or(build::development);
  w.min_size = {settings.min_width.value_or(0), settings.min_height.value_or(0)};
  w.size = {std::max(settings.width, w.min_size.width),
            std::max(settings.height, w.min_size.height)};
  if (settings.x && settings.y) w.position = {*settings.x, *settings.y};
  if (w.focused) {
    for (auto& [other_label, other] : m_windows) other.focused = false;
  }
  m_windows.emplace(settings.label, std::move(w));
  return {};
}

Result<void> HeadlessShell::show(std::string_view label) {
  return with_window("show", label, "", [](HeadlessWindow& w) { w.visible = true; });
}

Result<void> HeadlessShell::hide(std::string_view label) {
  return with_window("hide", label, "", [](HeadlessWindow& w) {
    w.visible = false;
    w.focused = false;
  });
}

void HeadlessShell::drop_window(std::string_view label) {
  m_windows.erase(m_windows.find(label));
  std::erase_if(m_webviews, [&](const auto& entry) { return entry.second.window == label; });
}

Result<void> HeadlessShell::close(std::string_view label) {
  std::lock_guard lock(m_mutex);
  record("close", label, "");
  auto it = m_windows.find(label);
  if (it == m_windows.end()) return std::unexpected("window not found: " + std::string(label));
  if (auto error = take_failure("close")) return std::unexpected(std::move(*error));
  drop_window(label);
  return {};
}

Result<void> HeadlessShell::set_focus(std::string_view label) {
  std::lock_guard lock(m_mutex);
  record("set_focus", label, "");
  auto it = m_windows.find(label);
  if (it == m_windows.end()) return std::unexpected("window not found: " + std::string(label));
  if (auto error = take_failure("set_focus")) return std::unexpected(std::move(*error));
  // One window holds the focus at a time.
  for (auto& [other_label, other] : m_windows) other.focused = false;
  it->second.focused = true;
  return {};
}

Result<void> HeadlessShell::set_title(std::string_view label, std::string_view title) {
  return with_window("set_title", label, std::string(title),
                     [&](HeadlessWindow& w) { w.title = std::string(cut_title(title)); });
}

Result<void> HeadlessShell::set_size(std::string_view label, LogicalSize size) {
  return with_window(
      "set_size", label, fmt::format("{}x{}", size.width, size.height), [&](HeadlessWindow& w) {
        w.size = {std::max(size.width, w.min_size.width), std::max(size.height, w.min_size.height)};
      });
}

Result<void> HeadlessShell::set_min_size(std::string_view label, LogicalSize size) {
  return with_window(
      "set_min_size", label, fmt::format("{}x{}", size.width, size.height), [&](HeadlessWindow& w) {
        w.min_size = size;
        w.size = {std::max(w.size.width, size.width), std::max(w.size.height, size.height)};
      });
}

Result<void> HeadlessShell::set_position(std::string_view label, LogicalPosition position) {
  return with_window("set_position", label, fmt::format("{},{}", position.x, position.y),
                     [&](HeadlessWindow& w) { w.position = position; });
}

Result<void> HeadlessShell::set_decorations(std::string_view label, Decorations decorations) {
  return with_window("set_decorations", label, on_off(decorations == Decorations::on),
                     [&](HeadlessWindow& w) { w.decorations = decorations; });
}

Result<void> HeadlessShell::center(std::string_view label) {
  return with_window("center", label, "", [&](HeadlessWindow& w) -> Result<void> {
    auto monitor = monitor_of(w);
    if (!monitor) return std::unexpected("window " + std::string(label) + " is on no monitor");
    const PhysicalSize outer = outer_size_of(w);
    const double x = monitor->position.x + (double(monitor->size.width) - outer.width) / 2;
    const double y = monitor->position.y + (double(monitor->size.height) - outer.height) / 2;
    w.position = {std::floor(x) / w.scale_factor, std::floor(y) / w.scale_factor};
    return {};
  });
}

Result<void> HeadlessShell::minimize(std::string_view label) {
  return with_window("minimize", label, "", [](HeadlessWindow& w) {
    w.minimized = true;
    w.focused = false;
  });
}

Result<void> HeadlessShell::unminimize(std::string_view label) {
  return with_window("unminimize", label, "", [](HeadlessWindow& w) { w.minimized = false; });
}

Result<void> HeadlessShell::maximize(std::string_view label) {
  return with_window("maximize", label, "", [](HeadlessWindow& w) { w.maximized = true; });
}

Result<void> HeadlessShell::unmaximize(std::string_view label) {
  return with_window("unmaximize", label, "", [](HeadlessWindow& w) { w.maximized = false; });
}

Result<void> HeadlessShell::set_always_on_top(std::string_view label, AlwaysOnTop always_on_top) {
  const bool on = always_on_top == AlwaysOnTop::on;
  return with_window("set_always_on_top", label, on_off(on),
                     [&](HeadlessWindow& w) { w.always_on_top = on; });
}

Result<std::string> HeadlessShell::title(std::string_view label) {
  return with_window("title", label, "", [](HeadlessWindow& w) { return w.title; });
}

Result<WindowTraits> HeadlessShell::traits(std::string_view label) {
  return with_window("traits", label, "", [](HeadlessWindow& w) {
    return WindowTraits{
        .resizable = w.resizable,
        .maximizable = w.maximizable,
        .minimizable = w.minimizable,
        .closable = w.closable,
        .decorated = decorated(w),
        .always_on_top = w.always_on_top,
        .enabled = w.enabled,
    };
  });
}

Result<Theme> HeadlessShell::theme(std::string_view label) {
  return with_window("theme", label, "",
                     [&](HeadlessWindow& w) { return w.theme.value_or(m_desktop_theme); });
}

Result<void> HeadlessShell::set_fullscreen(std::string_view label, Fullscreen fullscreen) {
  const bool on = fullscreen == Fullscreen::on;
  return with_window("set_fullscreen", label, on_off(on),
                     [&](HeadlessWindow& w) { w.fullscreen = on; });
}

Result<bool> HeadlessShell::is_fullscreen(std::string_view label) {
  return with_window("is_fullscreen", label, "", [](HeadlessWindow& w) { return w.fullscreen; });
}

Result<PhysicalPosition> HeadlessShell::outer_position(std::string_view label) {
  return with_window("outer_position", label, "",
                     [](HeadlessWindow& w) { return outer_position_of(w); });
}

Result<PhysicalPosition> HeadlessShell::inner_position(std::string_view label) {
  return with_window("inner_position", label, "",
                     [](HeadlessWindow& w) { return inner_position_of(w); });
}

Result<PhysicalSize> HeadlessShell::outer_size(std::string_view label) {
  return with_window("outer_size", label, "", [](HeadlessWindow& w) { return outer_size_of(w); });
}

Result<PhysicalSize> HeadlessShell::inner_size(std::string_view label) {
  return with_window("inner_size", label, "", [](HeadlessWindow& w) { return inner_size_of(w); });
}

Result<double> HeadlessShell::scale_factor(std::string_view label) {
  return with_window("scale_factor", label, "", [](HeadlessWindow& w) { return w.scale_factor; });
}

Result<bool> HeadlessShell::is_visible(std::string_view label) {
  return with_window("is_visible", label, "", [](HeadlessWindow& w) { return w.visible; });
}

Result<bool> HeadlessShell::is_focused(std::string_view label) {
  return with_window("is_focused", label, "", [](HeadlessWindow& w) { return w.focused; });
}

Result<bool> HeadlessShell::is_maximized(std::string_view label) {
  return with_window("is_maximized", label, "", [](HeadlessWindow& w) { return w.maximized; });
}

Result<bool> HeadlessShell::is_minimized(std::string_view label) {
  return with_window("is_minimized", label, "", [](HeadlessWindow& w) { return w.minimized; });
}

// The monitor that holds the centre of the window's frame.
std::optional<Monitor> HeadlessShell::monitor_of(const HeadlessWindow& w) const {
  const PhysicalPosition p = outer_position_of(w);
  const PhysicalSize s = outer_size_of(w);
  const double cx = p.x + s.width / 2.0;
  const double cy = p.y + s.height / 2.0;
  for (const Monitor& m : m_monitors) {
    if (cx >= m.position.x && cx < double(m.position.x) + m.size.width && cy >= m.position.y &&
        cy < double(m.position.y) + m.size.height)
      return m;
  }
  return std::nullopt;
}

Result<std::optional<Monitor>> HeadlessShell::current_monitor(std::string_view label) {
  return with_window("current_monitor", label, "",
                     [&](HeadlessWindow& w) { return monitor_of(w); });
}

Result<std::optional<Monitor>> HeadlessShell::primary_monitor(std::string_view label) {
  return with_window("primary_monitor", label, "", [&](HeadlessWindow&) -> std::optional<Monitor> {
    if (!m_primary || *m_primary >= m_monitors.size()) return std::nullopt;
    return m_monitors[*m_primary];
  });
}

Result<std::vector<Monitor>> HeadlessShell::available_monitors(std::string_view label) {
  return with_window("available_monitors", label, "", [&](HeadlessWindow&) { return m_monitors; });
}

Result<PhysicalPosition> HeadlessShell::cursor_position(std::string_view label) {
  return with_window("cursor_position", label, "", [&](HeadlessWindow&) { return m_cursor; });
}

// --- Web views ---

std::vector<WebviewInfo> HeadlessShell::webviews() {
  std::lock_guard lock(m_mutex);
  record("webviews", "", "");
  std::vector<WebviewInfo> out;
  for (const auto& [label, window] : m_windows) out.push_back({label, label});
  for (const auto& [label, view] : m_webviews) out.push_back({label, view.window});
  return out;
}

Result<void> HeadlessShell::add_webview(std::string_view window, const WindowSettings& settings) {
  std::lock_guard lock(m_mutex);
  record("add_webview", window, settings.label);
  if (!m_windows.contains(window))
    return std::unexpected("window not found: " + std::string(window));
  if (auto legal = check_label(settings.label); !legal) return legal;
  if (label_taken(settings.label))
    return std::unexpected("a webview labelled " + settings.label + " already exists");
  if (auto error = take_failure("add_webview")) return std::unexpected(std::move(*error));
  m_webviews.emplace(settings.label, HeadlessWebview{
                                         .window = std::string(window),
                                         .page = settings.url,
                                         .position = {std::max(0.0, settings.x.value_or(0)),
                                                      std::max(0.0, settings.y.value_or(0))},
                                         .size = {settings.width, settings.height},
                                         .devtools = settings.devtools.value_or(build::development),
                                     });
  return {};
}

// Runs fn on the web view under the lock: (window, nullptr) for a window's own web view, (the
// holding window, view) for an added one.
template <class Fn>
auto HeadlessShell::with_webview(std::string_view operation, std::string_view label,
                                 std::string args, Fn&& fn)
    -> std::invoke_result_t<Fn, HeadlessWindow&, HeadlessWebview*> {
  std::lock_guard lock(m_mutex);
  record(operation, label, std::move(args));
  HeadlessWindow* window = nullptr;
  HeadlessWebview* view = nullptr;
  if (auto it = m_windows.find(label); it != m_windows.end()) {
    window = &it->second;
  } else if (auto added = m_webviews.find(label); added != m_webviews.end()) {
    view = &added->second;
    window = &m_windows.find(view->window)->second;
  } else {
    return std::unexpected("webview not found: " + std::string(label));
  }
  if (auto error = take_failure(operation)) return std::unexpected(std::move(*error));
  return fn(*window, view);
}

Result<PhysicalPosition> HeadlessShell::webview_position(std::string_view label) {
  return with_webview("webview_position", label, "",
                      [](HeadlessWindow& w, HeadlessWebview* view) -> Result<PhysicalPosition> {
                        if (view == nullptr) return PhysicalPosition{};
                        return PhysicalPosition{
                            saturate<std::int32_t>(view->position.x * w.scale_factor),
                            saturate<std::int32_t>(view->position.y * w.scale_factor)};
                      });
}

Result<PhysicalSize> HeadlessShell::webview_size(std::string_view label) {
  return with_webview("webview_size", label, "",
                      [](HeadlessWindow& w, HeadlessWebview* view) -> Result<PhysicalSize> {
                        if (view == nullptr) return inner_size_of(w);
                        return PhysicalSize{
                            saturate<std::uint32_t>(view->size.width * w.scale_factor),
                            saturate<std::uint32_t>(view->size.height * w.scale_factor)};
                      });
}

Result<void> HeadlessShell::set_webview_size(std::string_view label, LogicalSize size) {
  return with_webview("set_webview_size", label, fmt::format("{}x{}", size.width, size.height),
                      [&](HeadlessWindow& w, HeadlessWebview* view) -> Result<void> {
                        if (view != nullptr) {
                          view->size = size;
                        } else {
                          w.size = {std::max(size.width, w.min_size.width),
                                    std::max(size.height, w.min_size.height)};
                        }
                        return {};
                      });
}

Result<void> HeadlessShell::close_webview(std::string_view label) {
  return with_webview("close_webview", label, "",
                      [&](HeadlessWindow&, HeadlessWebview* view) -> Result<void> {
                        if (view == nullptr) {
                          drop_window(label);
                        } else {
                          m_webviews.erase(m_webviews.find(label));
                        }
                        return {};
                      });
}

Result<void> HeadlessShell::reparent_webview(std::string_view label, std::string_view window) {
  return with_webview(
      "reparent_webview", label, std::string(window),
      [&](HeadlessWindow&, HeadlessWebview* view) -> Result<void> {
        if (!m_windows.contains(window))
          return std::unexpected("window not found: " + std::string(window));
        if (view == nullptr)
          return std::unexpected("the webview " + std::string(label) +
                                 " is its window's own and cannot move to another window");
        view->window = std::string(window);
        return {};
      });
}

Result<void> HeadlessShell::toggle_devtools(std::string_view label) {
  return with_webview(
      "toggle_devtools", label, "", [&](HeadlessWindow& w, HeadlessWebview* view) -> Result<void> {
        bool& has = view != nullptr ? view->devtools : w.devtools;
        bool& open = view != nullptr ? view->devtools_open : w.devtools_open;
        if (!has)
          return std::unexpected("the webview " + std::string(label) + " has no developer tools");
        open = !open;
        return {};
      });
}

// --- Events and scripts ---

std::vector<std::shared_ptr<const EventHandler>> HeadlessShell::listeners_of(
    std::string_view name) const {
  std::vector<std::shared_ptr<const EventHandler>> handlers;
  for (const Listener& l : m_listeners)
    if (l.name == name) handlers.push_back(l.handler);
  return handlers;
}

Result<void> HeadlessShell::emit(std::string_view name, std::string payload_json) {
  std::vector<std::shared_ptr<const EventHandler>> handlers;
  {
    std::lock_guard lock(m_mutex);
    record("emit", "", std::string(name));
    if (auto legal = check_event_name(name); !legal) return legal;
    if (auto error = take_failure("emit")) return std::unexpected(std::move(*error));
    m_events.push_back({std::string(name), payload_json, std::nullopt});
    handlers = listeners_of(name);
  }
  // Outside the lock: handlers call back into the shell.
  for (const auto& handler : handlers) (*handler)(payload_json);
  return {};
}

Result<void> HeadlessShell::emit_to(std::string_view target, std::string_view name,
                                    std::string payload_json) {
  std::lock_guard lock(m_mutex);
  record("emit_to", target, std::string(name));
  if (auto legal = check_event_name(name); !legal) return legal;
  if (!m_windows.contains(target))
    return std::unexpected("window not found: " + std::string(target));
  if (auto error = take_failure("emit_to")) return std::unexpected(std::move(*error));
  m_events.push_back({std::string(name), std::move(payload_json), std::nullopt});
  return {};
}

void HeadlessShell::listen(std::string name, EventHandler handler) {
  std::lock_guard lock(m_mutex);
  record("listen", "", name);
  m_listeners.push_back(
      {std::move(name), std::make_shared<const EventHandler>(std::move(handler))});
}

Result<void> HeadlessShell::eval(std::string_view label, std::string_view script) {
  std::lock_guard lock(m_mutex);
  record("eval", label, std::string(script));
  if (!m_windows.contains(label)) return std::unexpected("window not found: " + std::string(label));
  if (auto error = take_failure("eval")) return std::unexpected(std::move(*error));
  m_scripts.push_back({std::string(label), std::string(script)});
  return {};
}

// --- Scopes ---

Result<void> HeadlessShell::allow(std::string_view operation,
                                  std::unordered_set<std::string>& scope,
                                  const std::filesystem::path& path) {
  std::lock_guard lock(m_mutex);
  record(operation, "", path_text(path));
  if (auto error = take_failure(operation)) return std::unexpected(std::move(*error));
  scope.insert(path_text(path));
  return {};
}

Result<void> HeadlessShell::allow_file_in_fs_scope(const std::filesystem::path& path) {
  return allow("allow_file_in_fs_scope", m_fs_scope, path);
}

Result<void> HeadlessShell::allow_file_in_asset_scope(const std::filesystem::path& path) {
  return allow("allow_file_in_asset_scope", m_asset_scope, path);
}

bool HeadlessShell::is_allowed_in_fs_scope(const std::filesystem::path& path) {
  std::lock_guard lock(m_mutex);
  return m_fs_scope.contains(path_text(path));
}

bool HeadlessShell::is_allowed_in_asset_scope(const std::filesystem::path& path) {
  std::lock_guard lock(m_mutex);
  return m_asset_scope.contains(path_text(path));
}

// --- Process ---

void HeadlessShell::exit(int code) {
  std::fflush(stdout);
  std::lock_guard lock(m_mutex);
  record("exit", "", std::to_string(code));
  m_exit_code = code;
}

void HeadlessShell::post(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    record("post", "", "");
  }
  job();
}

}  // namespace velqo::platform
