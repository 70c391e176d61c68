#include "core/random.hpp"

#include <sodium.h>

#include <cstdlib>
#include <vector>

namespace velqo::core::random {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex(std::string& out, std::uint8_t byte) {
  out.push_back(hex_digits[byte >> 4]);
  out.push_back(hex_digits[byte & 0x0F]);
}

}  // namespace

void fill(std::span<std::uint8_t> out) {
  // sodium_init picks the generator once (getrandom where the kernel has it) and makes the
  // calls below safe from any thread.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
  if (out.empty()) return;  // an empty span may have no storage at all
  randombytes_buf(out.data(), out.size());
}

std::uint64_t u64() {
  std::array<std::uint8_t, sizeof(std::uint64_t)> bytes{};
  fill(bytes);
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

Uuid uuid_v4() {
  Uuid id{};
  fill(id);
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);  // version 4
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

std::string uuid_text(const Uuid& id) {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    append_hex(text, id[i]);
  }
  return text;
}

std::string uuid_v4_text() {
  return uuid_text(uuid_v4());
}

std::string hex_token(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  fill(raw);
  std::string text;
  text.reserve(bytes * 2);
  for (std::uint8_t b : raw) append_hex(text, b);
  return text;
}

}  // namespace velqo::core::random
