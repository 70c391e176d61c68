// Images that pages hold as resources: straight RGBA pixels, rows from top to bottom.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velqo::plugins {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // 4 * width * height bytes
};

// An image from raw RGBA bytes, which must hold exactly 4 * width * height bytes.
[[nodiscard]] std::expected<Image, std::string> image_from_rgba(std::vector<std::uint8_t> rgba,
                                                                std::uint32_t width,
                                                                std::uint32_t height);

// Decodes a PNG, JPEG or ICO file (told apart by its first bytes; other formats are refused).
[[nodiscard]] std::expected<Image, std::string> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace velqo::plugins
