#include "dbconn/values.hpp"

namespace velqo::dbconn {

std::string one_line(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
    message.remove_suffix(1);
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '\n') {
      out.push_back(message[i]);
      continue;
    }
    while (i + 1 < message.size() && message[i + 1] == '\t') ++i;
    if (out.empty() || out.back() != ' ') out.push_back(' ');
  }
  return out;
}

}  // namespace velqo::dbconn
