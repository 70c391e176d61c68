// The program's own windows, and the address its pages load from.
#pragma once

#include <string>
#include <vector>

#include "platform/window_settings.hpp"

namespace velqo::config {

// The URL the web view loads: own pages under the local asset origin.
[[nodiscard]] std::string page_url(const platform::PageAddress& address);

// The program's two windows: "main", then "splashscreen".
[[nodiscard]] std::vector<platform::WindowSettings> window_definitions();

}  // namespace velqo::config
