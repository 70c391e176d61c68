#include "files/digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "files/commands.hpp"
#include "files/io.hpp"
#include "files/replies.hpp"

namespace velqo::files {

namespace {

class Md5 {
 public:
  Md5() : m_ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), EVP_md5(), nullptr) != 1)
      throw std::runtime_error("MD5 is not available");
  }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(m_ctx.get(), data, size); }
  [[nodiscard]] std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_ctx.get(), digest.data(), &length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
      out.push_back(kDigits[digest[i] >> 4]);
      out.push_back(kDigits[digest[i] & 0xF]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_ctx;
};

// Where the samples of S bytes start: 0, S/4, 2S/4, 3S/4 and S - 1 MiB, repeats dropped.
std::vector<std::uint64_t> sample_offsets(std::uint64_t size) {
  const auto quarter = [size](unsigned __int128 k) {
    return static_cast<std::uint64_t>(k * size / 4);
  };
  const std::array<std::uint64_t, 5> all{0, quarter(1), quarter(2), quarter(3),
                                         size < kSampleLength ? 0 : size - kSampleLength};
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t offset : all)
    if (std::ranges::find(offsets, offset) == offsets.end()) offsets.push_back(offset);
  return offsets;
}

void add_length(Md5& md5, std::uint64_t size) {
  std::array<unsigned char, 8> little{};
  for (std::size_t i = 0; i < little.size(); ++i)
    little[i] = static_cast<unsigned char>(size >> (8 * i));
  md5.update(little.data(), little.size());
}

}  // namespace

std::string md5_hex(std::span<const std::uint8_t> bytes) {
  Md5 md5;
  md5.update(bytes.data(), bytes.size());
  return md5.hex();
}

std::string sampled_md5_of_bytes(std::span<const std::uint8_t> bytes) {
  Md5 md5;
  for (std::uint64_t offset : sample_offsets(bytes.size())) {
    const std::uint64_t end = std::min<std::uint64_t>(offset + kSampleLength, bytes.size());
    md5.update(bytes.data() + offset, static_cast<std::size_t>(end - offset));
  }
  add_length(md5, bytes.size());
  return md5.hex();
}

std::string md5_of_bytes(std::span<const std::uint8_t> bytes) {
  return bytes.size() <= kSizeLimit ? md5_hex(bytes) : sampled_md5_of_bytes(bytes);
}

namespace {

// The digest of the open file from its position on, read through a 64 KiB buffer.
core::Result<std::string> md5_of_file(int fd) {
  Md5 md5;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const std::size_t n = VELQO_TRY(read_some(fd, buffer.data(), buffer.size()));
    if (n == 0) return md5.hex();
    md5.update(buffer.data(), n);
  }
}

// The sampled digest of the open file of `size` bytes.
core::Result<std::string> sampled_md5_of_file(int fd, std::uint64_t size) {
  Md5 md5;
  std::vector<char> buffer(kSampleLength);
  for (std::uint64_t offset : sample_offsets(size)) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(io_error());
    const std::size_t n = VELQO_TRY(read_some(fd, buffer.data(), buffer.size()));
    md5.update(buffer.data(), n);
  }
  add_length(md5, size);
  return md5.hex();
}

}  // namespace

core::Result<std::string> calculate_file_md5(const std::string& path) {
  auto fd = VELQO_TRY(open_file(path, O_RDONLY));
  return md5_of_file(fd.get());
}

core::Result<std::string> calculate_sampled_md5(const std::string& path) {
  auto fd = VELQO_TRY(open_file(path, O_RDONLY));
  const std::uint64_t size = VELQO_TRY(file_size(fd.get()));
  return sampled_md5_of_file(fd.get(), size);
}

Answer calculate_md5(std::string file_path) {
  auto fd = open_file(file_path, O_RDONLY);
  if (!fd) return fs_failed("Failed to open file: " + fd.error());
  auto size = file_size(fd->get());
  if (!size) return fs_failed("Failed to get metadata: " + size.error());
  // The file opened for its size is the one digested: it is not opened a second time.
  const bool whole = *size <= kSizeLimit;
  auto digest = whole ? md5_of_file(fd->get()) : sampled_md5_of_file(fd->get(), *size);
  if (!digest) {
    return fs_failed((whole ? "Failed to calculate MD5: " : "Failed to calculate sampled MD5: ") +
                     digest.error());
  }
  return fs_data([&](core::json::Writer& w) { w.value(*digest); });
}

Answer calculate_md5_from_text(std::string text) {
  const std::string digest =
      md5_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return fs_data([&](core::json::Writer& w) { w.value(digest); });
}

Answer calculate_md5_from_binary(Bytes data) {
  const std::string digest = md5_of_bytes(data);
  return fs_data([&](core::json::Writer& w) { w.value(digest); });
}

}  // namespace velqo::files
