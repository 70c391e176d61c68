// Windows: one GTK window per definition, made with its own web view; the window's geometry,
// states and monitors as the program's window commands see them; the two drag-region commands;
// and the folder picker shown over the main window.
#include "platform/gtk/shell_state.hpp"

#include <gdk/gdkx.h>

#include <cstdlib>

#include "config/origins.hpp"
#include "config/window_settings.hpp"
#include "core/utf8.hpp"
#include "platform/gtk/desktop_parts.hpp"

namespace velqo::platform::gtk {
namespace fs = std::filesystem;

namespace {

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

}  // namespace

WindowRecord* GtkShell::State::find(std::string_view label) const {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

WindowRecord* GtkShell::State::find_view(std::string_view label) const {
  if (WindowRecord* record = find(label)) return record;
  auto it = added_views.find(label);
  return it == added_views.end() ? nullptr : it->second.get();
}

bool GtkShell::State::label_taken(std::string_view label) const {
  return windows.contains(label) || added_views.contains(label);
}

WindowRecord* GtkShell::State::find_id(std::uint64_t id) const {
  for (const auto* map : {&windows, &added_views}) {
    for (const auto& [label, record] : *map) {
      if (record->id == id) return record.get();
    }
  }
  return nullptr;
}

std::unique_ptr<WindowRecord> GtkShell::State::detach(WindowRecord& record) {
  const std::string label = record.label;
  labels.lock()->erase(label);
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

void GtkShell::State::close_window(WindowRecord& record) {
  std::shared_ptr<WindowRecord> owned = detach(record);
  gtk_widget_hide(owned->widget());
  auto destroy = [owned]() mutable {
    GtkWidget* widget = owned->widget();
    owned.reset();  // our handlers and references go first; GTK still holds the window
    gtk_widget_destroy(widget);
  };
  if (!queue(destroy)) destroy();
}

bool GtkShell::State::window_command(WindowRecord& caller, const std::string& name,
                                     Resolver& resolver) {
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

void GtkShell::State::on_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  (void)record->state->detach(*record);  // the record ends here
}

gboolean GtkShell::State::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->flags = event->new_window_state;
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) record->requested_fullscreen.reset();
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) record->requested_maximized.reset();
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) record->requested_minimized.reset();
  return FALSE;
}

void GtkShell::State::apply_geometry(WindowRecord& record) {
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

void GtkShell::State::resize(WindowRecord& record, LogicalSize size) {
  const int width = to_pixels(size.width);
  const int height = to_pixels(size.height);
  // A window the user may not resize takes the size its content asks for.
  if (!record.resizable) gtk_widget_set_size_request(GTK_WIDGET(record.view.get()), width, height);
  gtk_window_resize(record.window.get(), width, height);
}

GdkMonitor* GtkShell::State::monitor_of(const WindowRecord& record) const {
  GdkDisplay* display = gtk_widget_get_display(record.widget());
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = record.gdk()) monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

std::pair<int, int> GtkShell::State::outer_logical_size(const WindowRecord& record) const {
  if (record.mapped()) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(record.gdk(), &frame);
    return {frame.width, frame.height};
  }
  int width = 0, height = 0;
  gtk_window_get_size(record.window.get(), &width, &height);
  return {width, height};
}

Result<void> GtkShell::State::center(WindowRecord& record) {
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

Result<void> GtkShell::State::create_window(const WindowSettings& settings) {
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
  if (settings.theme) record->theme = *settings.theme;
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
        gdk_pixbuf_new_from_data(const_cast<guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                 static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf.get());
  }
  gtk_window_set_title(GTK_WINDOW(window),
                       core::utf8::lossy(cut_title(settings.title), core::utf8::Replace::each_byte,
                                         core::utf8::Nul::fault)
                           .c_str());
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
  g_signal_connect(window, "window-state-event", G_CALLBACK(&State::on_window_state), record.get());

  apply_geometry(*record);
  resize(*record, {settings.width, settings.height});
  // Realised now, so that monitor and position queries work while the window is hidden.
  gtk_widget_realize(window);
  if (!settings.maximizable || !settings.minimizable) {
    // With GDK_FUNC_ALL set, the other bits name the functions taken away.
    int functions = GDK_FUNC_ALL;
    if (!settings.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (!settings.minimizable) functions |= GDK_FUNC_MINIMIZE;
    gdk_window_set_functions(gtk_widget_get_window(window), static_cast<GdkWMFunction>(functions));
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
  labels.lock()->insert(settings.label);
  webkit_web_view_load_uri(view, config::page_url(settings.url).c_str());
  if (settings.visible) gtk_widget_show(created->widget());
  return {};
}

// --- GtkShell ---

bool GtkShell::has_window(std::string_view label) {
  return m_state->labels.lock()->contains(label);
}

std::vector<std::string> GtkShell::window_labels() {
  auto labels = m_state->labels.lock();
  return {labels->begin(), labels->end()};
}

Result<void> GtkShell::create_window(const WindowSettings& settings) {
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
  std::string text =
      core::utf8::lossy(cut_title(title), core::utf8::Replace::each_byte, core::utf8::Nul::fault);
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

namespace {

struct FolderPick {
  GObjectPtr<GtkFileChooserNative> dialog;
  FolderPickDone done;
  std::weak_ptr<GtkShell::State> state;
};

void on_folder_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FolderPick> pick(static_cast<FolderPick*>(data));
  std::optional<std::vector<fs::path>> chosen;
  if (response == GTK_RESPONSE_ACCEPT)
    chosen = desktop_parts::chosen_paths(GTK_FILE_CHOOSER(dialog));
  g_signal_handlers_disconnect_by_data(dialog, data);
  auto state = pick->state.lock();
  if (!state) return;  // the shell has gone
  state->start_answer_thread([done = std::move(pick->done), chosen = std::move(chosen)]() mutable {
    done(std::move(chosen));
  });
}

}  // namespace

void GtkShell::State::start_answer_thread(std::move_only_function<void()> work) {
  std::erase_if(answer_threads, [](const AnswerThread& t) { return t.finished->load(); });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread([finished, work = std::move(work)]() mutable {
    work();
    finished->store(true);
  });
  answer_threads.push_back({std::move(finished), std::move(thread)});
}

Result<void> GtkShell::pick_folders(std::optional<std::string> title, FolderPickDone done) {
  return m_state->call<Result<void>>(
      [this, title = std::move(title), done = std::move(done)]() mutable -> Result<void> {
        WindowRecord* parent = m_state->find("main");
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title
                ? core::utf8::lossy(*title, core::utf8::Replace::each_byte, core::utf8::Nul::fault)
                      .c_str()
                : nullptr,
            parent != nullptr ? parent->window.get() : nullptr,
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        if (dialog == nullptr) return std::unexpected("the folder picker cannot be shown");
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
        auto pick = std::make_unique<FolderPick>();
        pick->dialog = adopt(dialog);
        pick->done = std::move(done);
        pick->state = m_state;
        g_signal_connect(dialog, "response", G_CALLBACK(on_folder_pick_response), pick.release());
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return {};
      },
      std::unexpected(std::string("the window shell has stopped")));
}

GtkWindow* GtkShell::gtk_window(std::string_view label) const {
  WindowRecord* record = m_state->find(label);
  return record != nullptr ? record->window.get() : nullptr;
}

}  // namespace velqo::platform::gtk
