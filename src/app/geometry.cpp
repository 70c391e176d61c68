#include "app/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velqo::app {

namespace {
constexpr std::uint32_t kLeastHeight = 500;
}

std::uint32_t to_u32(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  constexpr double max = std::numeric_limits<std::uint32_t>::max();
  if (value >= max) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);  // truncates, which is floor for positive values
}

WindowGeometry main_window_geometry(platform::PhysicalSize monitor, double scale_factor) {
  WindowGeometry g;
  g.screen_width = to_u32(std::floor(monitor.width / scale_factor));
  g.screen_height = to_u32(std::floor(monitor.height / scale_factor));
  const double w = g.screen_width;
  const double h = g.screen_height;
  g.width = std::max(to_u32(std::floor(0.85 * w)), to_u32(std::floor(0.4 * w)));
  const std::uint32_t height = to_u32(std::floor(0.85 * h));
  g.height = height <= kLeastHeight ? kLeastHeight : height;
  g.x = std::floor((static_cast<double>(g.screen_width) - static_cast<double>(g.width)) * 0.5);
  g.y = std::floor((static_cast<double>(g.screen_height) - static_cast<double>(g.height)) * 0.5);
  g.min_width = to_u32(std::floor(0.4 * w));
  g.min_height = kLeastHeight;
  return g;
}

}  // namespace velqo::app
