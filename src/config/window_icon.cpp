#include "config/window_icon.hpp"

#include "window_icon_pixels.inc"

namespace velqo::config {

static_assert(window_icon_pixels.size() == window_icon_bytes);

WindowIcon window_icon() {
  return WindowIcon{
      .width = window_icon_size,
      .height = window_icon_size,
      .rgba = window_icon_pixels,
  };
}

}  // namespace velqo::config
