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

Answer done(const Result<void>& result) {
  VELQO_TRY(result);
  return null_answer();
}

// A command that acts on the target window and answers null.
template <Result<void> (platform::Windows::*Action)(std::string_view)>
Answer act(Call& call, std::string label) {
  return done((call.services.shell.*Action)(label));
}

// A query of the target window, answered in its JSON form.
template <class T, Result<T> (platform::Windows::*Query)(std::string_view)>
Answer query(Call& call, std::string label) {
  const T value = VELQO_TRY((call.services.shell.*Query)(label));
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, double>) {
    core::json::Writer out;
    out.value(value);
    return std::move(out).take();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return json_text(value);
  } else {
    return to_json(value);
  }
}

// One member of the window's traits.
template <bool platform::WindowTraits::*Trait>
Answer trait(Call& call, std::string label) {
  const platform::WindowTraits traits = VELQO_TRY(call.services.shell.traits(label));
  return traits.*Trait ? "true" : "false";
}

Answer theme(Call& call, std::string label) {
  const platform::Theme theme = VELQO_TRY(call.services.shell.theme(label));
  return json_text(theme == platform::Theme::dark ? "dark" : "light");
}

Answer get_all_windows(Call& call) {
  return to_json(call.services.shell.window_labels());
}

// The monitor that holds a point given in physical pixels, or null.
Answer monitor_from_point(Call& call, std::string label, double x, double y) {
  const auto monitors = VELQO_TRY(call.services.shell.available_monitors(label));
  for (const platform::Monitor& m : monitors) {
    const double left = m.position.x;
    const double top = m.position.y;
    if (x >= left && x < left + m.size.width && y >= top && y < top + m.size.height)
      return to_json(std::optional<platform::Monitor>(m));
  }
  return null_answer();
}

Answer set_fullscreen(Call& call, std::string label, bool on) {
  return done(call.services.shell.set_fullscreen(
      label, on ? platform::Fullscreen::on : platform::Fullscreen::off));
}

Answer set_always_on_top(Call& call, std::string label, bool on) {
  return done(call.services.shell.set_always_on_top(
      label, on ? platform::AlwaysOnTop::on : platform::AlwaysOnTop::off));
}

// The scale factor that turns the value into logical pixels.
template <class V>
Result<double> scale_for(Call& call, const std::string& label, const V& value) {
  if (value.units != Units::physical) return 1.0;
  return call.services.shell.scale_factor(label);
}

Answer set_size(Call& call, std::string label, SizeValue size) {
  const double scale = VELQO_TRY(scale_for(call, label, size));
  return done(call.services.shell.set_size(label, to_logical(size, scale)));
}

Answer set_position(Call& call, std::string label, PositionValue position) {
  const double scale = VELQO_TRY(scale_for(call, label, position));
  return done(call.services.shell.set_position(label, to_logical(position, scale)));
}

// Maximises, or restores a maximised window; as with the drag region, a window that the user
// may not resize stays as it is.
Answer toggle_maximize(Call& call, std::string label) {
  platform::Shell& shell = call.services.shell;
  if (!VELQO_TRY(shell.traits(label)).resizable) return null_answer();
  const bool maximized = VELQO_TRY(shell.is_maximized(label));
  return done(maximized ? shell.unmaximize(label) : shell.maximize(label));
}

using S = platform::Shell;
using T = platform::WindowTraits;

constexpr std::array kCommands = {
    Command{"plugin:window|available_monitors", Runs::inline_call,
            &bind<query<std::vector<platform::Monitor>, &S::available_monitors>, TargetWindow>},
    Command{"plugin:window|close", Runs::inline_call, &bind<act<&S::close>, TargetWindow>},
    Command{"plugin:window|current_monitor", Runs::inline_call,
            &bind<query<std::optional<platform::Monitor>, &S::current_monitor>, TargetWindow>},
    Command{"plugin:window|cursor_position", Runs::inline_call,
            &bind<query<platform::PhysicalPosition, &S::cursor_position>, TargetWindow>},
    // Nothing here can refuse a close, so destroying is closing.
    Command{"plugin:window|destroy", Runs::inline_call, &bind<act<&S::close>, TargetWindow>},
    Command{"plugin:window|get_all_windows", Runs::inline_call, get_all_windows},
    Command{"plugin:window|hide", Runs::inline_call, &bind<act<&S::hide>, TargetWindow>},
    Command{"plugin:window|inner_position", Runs::inline_call,
            &bind<query<platform::PhysicalPosition, &S::inner_position>, TargetWindow>},
    Command{"plugin:window|inner_size", Runs::inline_call,
            &bind<query<platform::PhysicalSize, &S::inner_size>, TargetWindow>},
    Command{"plugin:window|is_always_on_top", Runs::inline_call,
            &bind<trait<&T::always_on_top>, TargetWindow>},
    Command{"plugin:window|is_closable", Runs::inline_call,
            &bind<trait<&T::closable>, TargetWindow>},
    Command{"plugin:window|is_decorated", Runs::inline_call,
            &bind<trait<&T::decorated>, TargetWindow>},
    Command{"plugin:window|is_enabled", Runs::inline_call, &bind<trait<&T::enabled>, TargetWindow>},
    Command{"plugin:window|is_focused", Runs::inline_call,
            &bind<query<bool, &S::is_focused>, TargetWindow>},
    Command{"plugin:window|is_fullscreen", Runs::inline_call,
            &bind<query<bool, &S::is_fullscreen>, TargetWindow>},
    Command{"plugin:window|is_maximizable", Runs::inline_call,
            &bind<trait<&T::maximizable>, TargetWindow>},
    Command{"plugin:window|is_maximized", Runs::inline_call,
            &bind<query<bool, &S::is_maximized>, TargetWindow>},
    Command{"plugin:window|is_minimizable", Runs::inline_call,
            &bind<trait<&T::minimizable>, TargetWindow>},
    Command{"plugin:window|is_minimized", Runs::inline_call,
            &bind<query<bool, &S::is_minimized>, TargetWindow>},
    Command{"plugin:window|is_resizable", Runs::inline_call,
            &bind<trait<&T::resizable>, TargetWindow>},
    Command{"plugin:window|is_visible", Runs::inline_call,
            &bind<query<bool, &S::is_visible>, TargetWindow>},
    Command{"plugin:window|maximize", Runs::inline_call, &bind<act<&S::maximize>, TargetWindow>},
    Command{"plugin:window|minimize", Runs::inline_call, &bind<act<&S::minimize>, TargetWindow>},
    Command{"plugin:window|monitor_from_point", Runs::inline_call,
            &bind<monitor_from_point, TargetWindow, Arg<"x", double>, Arg<"y", double>>},
    Command{"plugin:window|outer_position", Runs::inline_call,
            &bind<query<platform::PhysicalPosition, &S::outer_position>, TargetWindow>},
    Command{"plugin:window|outer_size", Runs::inline_call,
            &bind<query<platform::PhysicalSize, &S::outer_size>, TargetWindow>},
    Command{"plugin:window|primary_monitor", Runs::inline_call,
            &bind<query<std::optional<platform::Monitor>, &S::primary_monitor>, TargetWindow>},
    Command{"plugin:window|scale_factor", Runs::inline_call,
            &bind<query<double, &S::scale_factor>, TargetWindow>},
    Command{"plugin:window|set_always_on_top", Runs::inline_call,
            &bind<set_always_on_top, TargetWindow, Arg<"value", bool>>},
    Command{"plugin:window|set_fullscreen", Runs::inline_call,
            &bind<set_fullscreen, TargetWindow, Arg<"value", bool>>},
    Command{"plugin:window|set_position", Runs::inline_call,
            &bind<set_position, TargetWindow, Arg<"value", PositionValue>>},
    Command{"plugin:window|set_size", Runs::inline_call,
            &bind<set_size, TargetWindow, Arg<"value", SizeValue>>},
    Command{"plugin:window|show", Runs::inline_call, &bind<act<&S::show>, TargetWindow>},
    Command{"plugin:window|theme", Runs::inline_call, &bind<theme, TargetWindow>},
    Command{"plugin:window|title", Runs::inline_call,
            &bind<query<std::string, &S::title>, TargetWindow>},
    Command{"plugin:window|toggle_maximize", Runs::inline_call,
            &bind<toggle_maximize, TargetWindow>},
};

}  // namespace

std::span<const Command> window_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
