#include "files/replies.hpp"

#include <array>

namespace velqo::files {

void write_byte_array(core::json::Writer& w, std::string_view bytes) {
  // The numbers of all 256 byte values, written as text once.
  static const auto numbers = [] {
    std::array<std::string, 256> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = std::to_string(i);
    return texts;
  }();
  std::string json;
  json.reserve(bytes.size() * 4 + 2);
  json.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) json.push_back(',');
    json.append(numbers[static_cast<unsigned char>(bytes[i])]);
  }
  json.push_back(']');
  w.raw(json);
}

}  // namespace velqo::files
