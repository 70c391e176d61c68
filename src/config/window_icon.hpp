// The default window icon: the 32x32 image of the program's icon set (icons/32x32.png),
// decoded when the program is built. The shell gives it to every window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velqo::config {

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Four bytes a pixel (red, green, blue, alpha; straight alpha), rows from top to bottom. The
  // bytes stay in the program's read-only data.
  std::span<const std::uint8_t> rgba{};
};

inline constexpr std::uint32_t window_icon_size = 32;
inline constexpr std::size_t window_icon_bytes = 4 * window_icon_size * window_icon_size;

[[nodiscard]] WindowIcon window_icon();

}  // namespace velqo::config
