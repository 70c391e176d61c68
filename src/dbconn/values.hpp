// Value forms the engines share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velqo::dbconn {

// A driver's message on one line: line breaks and the tabs after them become one blank, and the
// trailing line end goes.
[[nodiscard]] std::string one_line(std::string_view message);

}  // namespace velqo::dbconn
