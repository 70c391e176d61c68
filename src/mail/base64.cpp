#include "mail/base64.hpp"

#include <array>
#include <cstddef>

#include <fmt/format.h>

namespace velqo::mail::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr auto kDecode = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}();

std::string invalid_byte(std::size_t offset, unsigned char byte) {
  return fmt::format("Invalid byte {}, offset {}.", byte, offset);
}

}  // namespace

core::Result<std::string> decode(std::string_view text) {
  // First every byte: symbols, then at most the padding that completes the last group.
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  std::size_t last_symbol = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == kPad) {
      // Padding stands only in the third and fourth place of a group.
      if (i % 4 < 2) return std::unexpected(invalid_byte(pads > 0 ? first_pad : i, byte));
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    if (kDecode[byte] == kInvalid) return std::unexpected(invalid_byte(i, byte));
    if (pads > 0) return std::unexpected(invalid_byte(first_pad, kPad));
    last_symbol = i;
    ++symbols;
  }
  if (pads == 0 && symbols % 4 == 1)
    return std::unexpected(std::string("Encoded text cannot have a 6-bit remainder."));
  if ((symbols + pads) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    bits = (bits << 6) | kDecode[static_cast<unsigned char>(text[i])];
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  // The bits left over must be zero: otherwise two texts would decode to the same bytes.
  if (held > 0 && (bits & ((1u << held) - 1)) != 0) {
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                       static_cast<unsigned char>(text[last_symbol]), last_symbol));
  }
  return out;
}

}  // namespace velqo::mail::base64
