// The window namespace: queries and actions on a window given by `label` (default: the calling
// window). The drag-region commands (start_dragging, internal_toggle_maximize) act on the
// pointer press and are served by the shell itself.
#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "plugins/catalogue.hpp"
#include "plugins/window_values.hpp"

namespace velqo::plugins {
namespace {

using platform::Result;

Answer done(const Result<void>& result) {
  if (!result) return std::unexpected(result.error());
  return null_answer();
}

// A command that acts on the target window and answers null.
template <Result<void> (platform::Shell::*Action)(std::string_view)>
Answer act(Call& call) {
  auto label = target_window(call);
  if (!label) return std::unexpected(label.error());
  return done((call.services.shell.*Action)(*label));
}

// A query of the target window, answered in its JSON form.
template <class T, Result<T> (platform::Shell::*Query)(std::string_view)>
Answer query(Call& call) {
  auto label = target_window(call);
  if (!label) return std::unexpected(label.error());
  auto value = (call.services.shell.*Query)(*label);
  if (!value) return std::unexpected(value.error());
  if constexpr (std::is_same_v<T, bool>) {
    return *value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, double>) {
    core::json::Writer out;
    out.value(*value);
    return std::move(out).take();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return json_text(*value);
  } else {
    return to_json(*value);
  }
}

// One member of the window's traits.
template <bool platform::WindowTraits::*Trait>
Answer trait(Call& call) {
  auto label = target_window(call);
  if (!label) return std::unexpected(label.error());
  auto traits = call.services.shell.traits(*label);
  if (!traits) return std::unexpected(traits.error());
  return (*traits).*Trait ? "true" : "false";
}

Answer theme(Call& call) {
  auto label = target_window(call);
  if (!label) return std::unexpected(label.error());
  auto theme = call.services.shell.theme(*label);
  if (!theme) return std::unexpected(theme.error());
  return json_text(*theme == platform::Theme::dark ? "dark" : "light");
}

Answer get_all_windows(Call& call) {
  return to_json(call.services.shell.window_labels());
}

// The monitor that holds a point given in physical pixels, or null.
Answer monitor_from_point(Call& call) {
  auto label = target_window(call);
  if (!label) return std::unexpected(label.error());
  auto x = call.arg<double>("x");
  if (!x) return std::unexpected(x.error());
  auto y = call.arg<double>("y");
  if (!y) return std::unexpected(y.error());
  auto monitors = call.services.shell.available_monitors(*label);
  if (!monitors) return std::unexpected(monitors.error());
  for (const platform::Monitor& m : *monitors) {
    const double left = m.position.x;
    const double top = m.position.y;
    if (*x >= left && *x < left + m.size.width && *y >= top && *y < top + m.size.height)
      return to_json(std::optional<platform::Monitor>(m));
  }
  return null_answer();
}

Answer set_fullscreen(Call& call) {
  auto label = target_window(call);
  if (!label) return std::unexpected(label.error());
  auto on = call.arg<bool>("value");
  if (!on) return std::unexpected(on.error());
  return done(call.services.shell.set_fullscreen(
      *label, *on ? platform::Fullscreen::on : platform::Fullscreen::off));
}

Answer set_always_on_top(Call& call) {
  auto label = target_window(call);
  if (!label) return std::unexpected(label.error());
  auto on = call.arg<bool>("value");
  if (!on) return std::unexpected(on.error());
  return done(call.services.shell.set_always_on_top(
      *label, *on ? platform::AlwaysOnTop::on : platform::AlwaysOnTop::off));
}

Answer set_size(Call& call) {
  auto label = target_window(call);
  if (!label) return std::unexpected(label.error());
  auto size = call.arg<SizeValue>("value");
  if (!size) return std::unexpected(size.error());
  double scale = 1;
  if (size->units == Units::physical) {
    auto factor = call.services.shell.scale_factor(*label);
    if (!factor) return std::unexpected(factor.error());
    scale = *factor;
  }
  return done(call.services.shell.set_size(*label, to_logical(*size, scale)));
}

Answer set_position(Call& call) {
  auto label = target_window(call);
  if (!label) return std::unexpected(label.error());
  auto position = call.arg<PositionValue>("value");
  if (!position) return std::unexpected(position.error());
  double scale = 1;
  if (position->units == Units::physical) {
    auto factor = call.services.shell.scale_factor(*label);
    if (!factor) return std::unexpected(factor.error());
    scale = *factor;
  }
  return done(call.services.shell.set_position(*label, to_logical(*position, scale)));
}

// Maximises, or restores a maximised window; as with the drag region, a window that the user
// may not resize stays as it is.
Answer toggle_maximize(Call& call) {
  auto label = target_window(call);
  if (!label) return std::unexpected(label.error());
  platform::Shell& shell = call.services.shell;
  auto traits = shell.traits(*label);
  if (!traits) return std::unexpected(traits.error());
  if (!traits->resizable) return null_answer();
  auto maximized = shell.is_maximized(*label);
  if (!maximized) return std::unexpected(maximized.error());
  return done(*maximized ? shell.unmaximize(*label) : shell.maximize(*label));
}

using S = platform::Shell;
using T = platform::WindowTraits;

constexpr std::array kCommands = {
    Command{"plugin:window|available_monitors", Runs::inline_call,
            query<std::vector<platform::Monitor>, &S::available_monitors>},
    Command{"plugin:window|close", Runs::inline_call, act<&S::close>},
    Command{"plugin:window|current_monitor", Runs::inline_call,
            query<std::optional<platform::Monitor>, &S::current_monitor>},
    Command{"plugin:window|cursor_position", Runs::inline_call,
            query<platform::PhysicalPosition, &S::cursor_position>},
    // Nothing here can refuse a close, so destroying is closing.
    Command{"plugin:window|destroy", Runs::inline_call, act<&S::close>},
    Command{"plugin:window|get_all_windows", Runs::inline_call, get_all_windows},
    Command{"plugin:window|hide", Runs::inline_call, act<&S::hide>},
    Command{"plugin:window|inner_position", Runs::inline_call,
            query<platform::PhysicalPosition, &S::inner_position>},
    Command{"plugin:window|inner_size", Runs::inline_call,
            query<platform::PhysicalSize, &S::inner_size>},
    Command{"plugin:window|is_always_on_top", Runs::inline_call, trait<&T::always_on_top>},
    Command{"plugin:window|is_closable", Runs::inline_call, trait<&T::closable>},
    Command{"plugin:window|is_decorated", Runs::inline_call, trait<&T::decorated>},
    Command{"plugin:window|is_enabled", Runs::inline_call, trait<&T::enabled>},
    Command{"plugin:window|is_focused", Runs::inline_call, query<bool, &S::is_focused>},
    Command{"plugin:window|is_fullscreen", Runs::inline_call, query<bool, &S::is_fullscreen>},
    Command{"plugin:window|is_maximizable", Runs::inline_call, trait<&T::maximizable>},
    Command{"plugin:window|is_maximized", Runs::inline_call, query<bool, &S::is_maximized>},
    Command{"plugin:window|is_minimizable", Runs::inline_call, trait<&T::minimizable>},
    Command{"plugin:window|is_minimized", Runs::inline_call, query<bool, &S::is_minimized>},
    Command{"plugin:window|is_resizable", Runs::inline_call, trait<&T::resizable>},
    Command{"plugin:window|is_visible", Runs::inline_call, query<bool, &S::is_visible>},
    Command{"plugin:window|maximize", Runs::inline_call, act<&S::maximize>},
    Command{"plugin:window|minimize", Runs::inline_call, act<&S::minimize>},
    Command{"plugin:window|monitor_from_point", Runs::inline_call, monitor_from_point},
    Command{"plugin:window|outer_position", Runs::inline_call,
            query<platform::PhysicalPosition, &S::outer_position>},
    Command{"plugin:window|outer_size", Runs::inline_call,
            query<platform::PhysicalSize, &S::outer_size>},
    Command{"plugin:window|primary_monitor", Runs::inline_call,
            query<std::optional<platform::Monitor>, &S::primary_monitor>},
    Command{"plugin:window|scale_factor", Runs::inline_call, query<double, &S::scale_factor>},
    Command{"plugin:window|set_always_on_top", Runs::inline_call, set_always_on_top},
    Command{"plugin:window|set_fullscreen", Runs::inline_call, set_fullscreen},
    Command{"plugin:window|set_position", Runs::inline_call, set_position},
    Command{"plugin:window|set_size", Runs::inline_call, set_size},
    Command{"plugin:window|show", Runs::inline_call, act<&S::show>},
    Command{"plugin:window|theme", Runs::inline_call, theme},
    Command{"plugin:window|title", Runs::inline_call, query<std::string, &S::title>},
    Command{"plugin:window|toggle_maximize", Runs::inline_call, toggle_maximize},
};

}  // namespace

std::span<const Command> window_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
