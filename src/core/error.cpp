#include "core/error.hpp"

#include <string.h>

#include <fmt/format.h>

namespace velqo::core {

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r: returns either the buffer or a static, immutable string.
  const char* text = ::strerror_r(errnum, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, errnum);
}

std::string os_error_text(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error_text(code.value());
  }
  return code.message();
}

}  // namespace velqo::core
