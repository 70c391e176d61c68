// Where the main window goes on its monitor: a share of the monitor's logical size, centred.
#pragma once

#include <cstdint>

#include "platform/shell.hpp"

namespace velqo::app {

struct WindowGeometry {
  std::uint32_t screen_width = 0;  // the monitor in logical pixels
  std::uint32_t screen_height = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double x = 0;  // whole numbers; y is negative when the window is taller than the monitor
  double y = 0;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// The conversion to unsigned: the fraction dropped, clamped to 0 ... 2^32 - 1, NaN as 0.
[[nodiscard]] std::uint32_t to_u32(double value);

// From the monitor's physical size and scale factor.
[[nodiscard]] WindowGeometry main_window_geometry(platform::PhysicalSize monitor,
                                                  double scale_factor);

}  // namespace velqo::app
