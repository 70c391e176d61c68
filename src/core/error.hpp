// System error texts in the one form the program shows them everywhere: the system's message
// followed by " (os error N)", for example "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <system_error>

namespace velqo::core {

// Thread-safe (does not use the shared buffer of strerror()).
[[nodiscard]] std::string os_error_text(int errnum);
// Codes of the system and generic categories get the form above; others their own message.
[[nodiscard]] std::string os_error_text(const std::error_code& code);

// The error side of std::expected results inside the program: a text ready to be shown.
struct Error {
  std::string message;

  [[nodiscard]] static Error from_errno(int errnum) { return Error{os_error_text(errnum)}; }
};

}  // namespace velqo::core
