#include "app/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velqo::app {
namespace {

TEST(Geometry, MainWindowShareOfTheMonitor) {
  struct Case {
    platform::PhysicalSize monitor;
    double scale;
    WindowGeometry expected;
  };
  const std::vector<Case> cases = {
      // 1280 x 720 logical.
      {{1920, 1080}, 1.5, {1280, 720, 1088, 612, 96, 54, 512, 500}},
      // 640 x 360 logical: the height is raised to 500, taller than the monitor.
      {{1280, 720}, 2.0, {640, 360, 544, 500, 48, -70, 256, 500}},
      // A scale that is not a whole number: 2560 / 1.25 = 2048, 1440 / 1.25 = 1152.
      {{2560, 1440}, 1.25, {2048, 1152, 1740, 979, 154, 86, 819, 500}},
      // 1366 / 1.75 = 780.57 -> 780 and 768 / 1.75 = 438.86 -> 438, floored before the shares.
      {{1366, 768}, 1.75, {780, 438, 663, 500, 58, -31, 312, 500}},
      // Exactly 500 stays 500; an odd remainder floors towards minus infinity.
      {{1000, 589}, 1.0, {1000, 589, 850, 500, 75, 44, 400, 500}},
      {{800, 500}, 1.0, {800, 500, 680, 500, 60, 0, 320, 500}},
      {{1920, 1}, 1.0, {1920, 1, 1632, 500, 144, -250, 768, 500}},
      {{3, 3}, 1.0, {3, 3, 2, 500, 0, -249, 1, 500}},
      // Degenerate monitors: nothing at all, and a scale of 0 (the logical size clamps).
      {{0, 0}, 1.0, {0, 0, 0, 500, 0, -250, 0, 500}},
      {{1920, 1080},
       0.0,
       {4294967295u, 4294967295u, 3650722200u, 3650722200u, 322122547, 322122547, 1717986918u,
        500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.monitor.width << "x" << c.monitor.height << " @" << c.scale);
    EXPECT_EQ(main_window_geometry(c.monitor, c.scale), c.expected);
  }
}

TEST(Geometry, UnsignedConversionDropsTheFractionAndClamps) {
  EXPECT_EQ(to_u32(0.99), 0u);
  EXPECT_EQ(to_u32(611.9999), 611u);
  EXPECT_EQ(to_u32(-3.5), 0u);
  EXPECT_EQ(to_u32(std::nan("")), 0u);
  EXPECT_EQ(to_u32(1e12), 4294967295u);
  EXPECT_EQ(to_u32(std::numeric_limits<double>::infinity()), 4294967295u);
}

}  // namespace
}  // namespace velqo::app
