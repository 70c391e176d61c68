#include "dbconn/values.hpp"

#include <sodium.h>

namespace velqo::dbconn {

std::string base64(const void* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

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
