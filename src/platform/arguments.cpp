#include "platform/arguments.hpp"

namespace velqo::platform {

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
  std::string text;
  text.reserve(32 + command.size() + key.size() + reason.size());
  text.append("invalid args `").append(key).append("` for command `").append(command).append("`: ");
  text.append(reason);
  return text;
}

}  // namespace velqo::platform
