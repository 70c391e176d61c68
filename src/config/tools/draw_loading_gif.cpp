// Draws the loader page's animated image: nine dots on a ring, one of them lit in each frame
// with a fading trail behind it, on a transparent background. 512 x 512 pixels, nine frames of
// 0.33 s, looping for ever. Run by the build; writes the GIF to the path it is given.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kSize = 512;
constexpr int kFrames = 9;
constexpr int kDelayCentiseconds = 33;
constexpr double kRingRadius = 176;
constexpr double kDotRadius = 34;
constexpr int kMinCodeSize = 3;  // an 8-colour palette

// Index 0 is the transparent colour; then the lit dot, its trail and the resting dots.
constexpr std::uint8_t kPalette[8][3] = {
    {0, 0, 0},          {0x3b, 0x82, 0xf6}, {0x60, 0xa5, 0xfa}, {0x93, 0xc5, 0xfd},
    {0xdb, 0xea, 0xfe}, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff},
};

std::vector<std::uint8_t> draw_frame(int frame) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kSize) * kSize, 0);
  for (int dot = 0; dot < kFrames; ++dot) {
    const int behind = (frame - dot + kFrames) % kFrames;
    const std::uint8_t colour = behind < 3 ? static_cast<std::uint8_t>(1 + behind) : 4;
    const double angle = -std::numbers::pi / 2 + 2 * std::numbers::pi * dot / kFrames;
    const double cx = kSize / 2.0 + kRingRadius * std::cos(angle);
    const double cy = kSize / 2.0 + kRingRadius * std::sin(angle);
    for (int y = static_cast<int>(cy - kDotRadius); y <= static_cast<int>(cy + kDotRadius); ++y) {
      for (int x = static_cast<int>(cx - kDotRadius); x <= static_cast<int>(cx + kDotRadius); ++x) {
        const double dx = x + 0.5 - cx;
        const double dy = y + 0.5 - cy;
        if (x >= 0 && y >= 0 && x < kSize && y < kSize &&
            dx * dx + dy * dy <= kDotRadius * kDotRadius) {
          pixels[static_cast<std::size_t>(y) * kSize + static_cast<std::size_t>(x)] = colour;
        }
      }
    }
  }
  return pixels;
}

class BitWriter {
 public:
  void put(std::uint32_t code, int bits) {
    m_buffer |= code << m_count;
    m_count += bits;
    while (m_count >= 8) {
      m_bytes.push_back(static_cast<std::uint8_t>(m_buffer & 0xff));
      m_buffer >>= 8;
      m_count -= 8;
    }
  }
  std::vector<std::uint8_t> finish() {
    if (m_count > 0) m_bytes.push_back(static_cast<std::uint8_t>(m_buffer & 0xff));
    return std::move(m_bytes);
  }

 private:
  std::uint32_t m_buffer = 0;
  int m_count = 0;
  std::vector<std::uint8_t> m_bytes;
};

// GIF's variable-width LZW; the table is cleared whenever it fills up.
std::vector<std::uint8_t> lzw(std::span<const std::uint8_t> pixels) {
  const std::uint32_t clear = 1u << kMinCodeSize;
  const std::uint32_t end = clear + 1;
  std::unordered_map<std::uint32_t, std::uint32_t> table;
  int code_size = 0;
  std::uint32_t next = 0;
  auto reset = [&] {
    table.clear();
    code_size = kMinCodeSize + 1;
    next = end + 1;
  };
  BitWriter out;
  reset();
  out.put(clear, code_size);
  std::uint32_t prefix = pixels[0];
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const std::uint32_t key = (prefix << 8) | pixels[i];
    if (auto it = table.find(key); it != table.end()) {
      prefix = it->second;
      continue;
    }
    out.put(prefix, code_size);
    if (next < 4096) {
      table.emplace(key, next++);
      if (next > (1u << code_size) && code_size < 12) ++code_size;
    } else {
      out.put(clear, code_size);
      reset();
    }
    prefix = pixels[i];
  }
  out.put(prefix, code_size);
  out.put(end, code_size);
  return out.finish();
}

void put_u16(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.gif>\n", argv[0]);
    return 2;
  }
  std::vector<std::uint8_t> gif;
  put_text(gif, "GIF89a");
  put_u16(gif, kSize);
  put_u16(gif, kSize);
  gif.push_back(0x80 | (7 << 4) | (kMinCodeSize - 1));  // global palette of 8 colours
  gif.push_back(0);                                     // background: the transparent index
  gif.push_back(0);
  for (const auto& colour : kPalette) gif.insert(gif.end(), colour, colour + 3);

  // Loop without end.
  gif.insert(gif.end(), {0x21, 0xff, 0x0b});
  put_text(gif, "NETSCAPE2.0");
  gif.insert(gif.end(), {0x03, 0x01, 0x00, 0x00, 0x00});

  for (int frame = 0; frame < kFrames; ++frame) {
    // Graphic control: restore to background after the frame, index 0 transparent.
    gif.insert(gif.end(), {0x21, 0xf9, 0x04, (2 << 2) | 0x01});
    put_u16(gif, kDelayCentiseconds);
    gif.insert(gif.end(), {0x00, 0x00});
    gif.push_back(0x2c);
    put_u16(gif, 0);
    put_u16(gif, 0);
    put_u16(gif, kSize);
    put_u16(gif, kSize);
    gif.push_back(0);
    gif.push_back(kMinCodeSize);
    const std::vector<std::uint8_t> data = lzw(draw_frame(frame));
    for (std::size_t at = 0; at < data.size(); at += 255) {
      const std::size_t n = std::min<std::size_t>(255, data.size() - at);
      gif.push_back(static_cast<std::uint8_t>(n));
      gif.insert(gif.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    gif.push_back(0);
  }
  gif.push_back(0x3b);

  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
