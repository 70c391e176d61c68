// The positioner plugin: moves the calling window to a place on its monitor's work area.
//   move_window {position: "TopLeft" | "TopRight" | ... | "Center"}
// The tray positions name a place beside the tray icon, and this platform has no tray.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "plugins/catalogue.hpp"
#include "plugins/window_values.hpp"

namespace velqo::plugins {
namespace {

enum class Place : std::uint8_t {
  top_left,
  top_right,
  bottom_left,
  bottom_right,
  top_center,
  bottom_center,
  left_center,
  right_center,
  center,
  tray,
};

constexpr std::array<std::pair<std::string_view, Place>, 15> kPlaces = {{
    {"TopLeft", Place::top_left},
    {"TopRight", Place::top_right},
    {"BottomLeft", Place::bottom_left},
    {"BottomRight", Place::bottom_right},
    {"TopCenter", Place::top_center},
    {"BottomCenter", Place::bottom_center},
    {"LeftCenter", Place::left_center},
    {"RightCenter", Place::right_center},
    {"Center", Place::center},
    {"TrayLeft", Place::tray},
    {"TrayBottomLeft", Place::tray},
    {"TrayRight", Place::tray},
    {"TrayBottomRight", Place::tray},
    {"TrayCenter", Place::tray},
    {"TrayBottomCenter", Place::tray},
}};

// Where along one axis: at the start, in the middle, or at the end of the free span.
enum class Along : std::uint8_t { start, middle, end };

double offset(Along along, double span, double length) {
  switch (along) {
    case Along::start:
      return 0;
    case Along::middle:
      return std::floor((span - length) / 2);
    case Along::end:
      return span - length;
  }
  return 0;
}

std::pair<Along, Along> axes(Place place) {
  switch (place) {
    case Place::top_left:
      return {Along::start, Along::start};
    case Place::top_right:
      return {Along::end, Along::start};
    case Place::bottom_left:
      return {Along::start, Along::end};
    case Place::bottom_right:
      return {Along::end, Along::end};
    case Place::top_center:
      return {Along::middle, Along::start};
    case Place::bottom_center:
      return {Along::middle, Along::end};
    case Place::left_center:
      return {Along::start, Along::middle};
    case Place::right_center:
      return {Along::end, Along::middle};
    case Place::center:
    case Place::tray:
      break;
  }
  return {Along::middle, Along::middle};
}

Answer move_window(Call& call, std::string name) {
  const auto* found = std::ranges::find(kPlaces, name, &std::pair<std::string_view, Place>::first);
  if (found == kPlaces.end()) {
    std::array<std::string_view, kPlaces.size()> names{};
    for (std::size_t i = 0; i < kPlaces.size(); ++i) names[i] = kPlaces[i].first;
    core::json::Value given(name);
    return std::unexpected(platform::argument_error(
        call.key(), "position",
        core::json::unknown_variant(name, names.data(), names.size(), given).message));
  }
  if (found->second == Place::tray)
    return std::unexpected("the position " + name + " needs a tray icon, and there is no tray");

  const std::string& label = call.window();
  if (label.empty()) return std::unexpected(std::string("no window given"));
  platform::Shell& shell = call.services.shell;
  std::optional<platform::Monitor> monitor = VELQO_TRY(shell.current_monitor(label));
  if (!monitor) monitor = VELQO_TRY(shell.primary_monitor(label));
  if (!monitor) return std::unexpected("window " + label + " is on no monitor");
  const platform::PhysicalSize size = VELQO_TRY(shell.outer_size(label));
  const double scale = VELQO_TRY(shell.scale_factor(label));

  const platform::PhysicalRect area =
      monitor->work_area.value_or(platform::PhysicalRect{monitor->position, monitor->size});
  const auto [horizontal, vertical] = axes(found->second);
  const double x = area.position.x + offset(horizontal, area.size.width, size.width);
  const double y = area.position.y + offset(vertical, area.size.height, size.height);
  const double factor = scale > 0 ? scale : 1;
  VELQO_TRY(shell.set_position(label, {x / factor, y / factor}));
  return null_answer();
}

constexpr std::array kCommands = {
    Command{"plugin:positioner|move_window", Runs::inline_call,
            &bind<move_window, Arg<"position", std::string>>},
};

}  // namespace

std::span<const Command> positioner_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
