// Lines the program prints straight to standard output or standard error, whatever the log
// level. Each print is flushed, so that texts without a line end appear at once and in order
// with the log records that share standard output.
#pragma once

#include <string_view>

namespace velqo::app {

void print_out(std::string_view text);
void print_err(std::string_view text);

}  // namespace velqo::app
