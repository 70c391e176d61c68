// MD5 digests of files and bytes, whole or sampled: from about 10 MiB on, five 1 MiB pieces
// (at 0, a quarter, a half, three quarters and 1 MiB before the end) and the length, so that the
// work stays bounded whatever the size.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/result.hpp"

namespace velqo::files {

inline constexpr std::uint64_t kSampleLength = 1024 * 1024;
inline constexpr std::uint64_t kSizeLimit = 10 * 1024 * 1024;

// 32 lower-case hexadecimal digits.
[[nodiscard]] std::string md5_hex(std::span<const std::uint8_t> bytes);
// The bytes' digest: whole up to kSizeLimit bytes, sampled above.
[[nodiscard]] std::string md5_of_bytes(std::span<const std::uint8_t> bytes);
// The sampled digest of bytes, whatever their length.
[[nodiscard]] std::string sampled_md5_of_bytes(std::span<const std::uint8_t> bytes);

// The whole file's digest, read through a 64 KiB buffer; the I/O error of its open or reads.
[[nodiscard]] core::Result<std::string> calculate_file_md5(const std::string& path);
// The sampled digest of the file; the I/O error of its open, size, seeks or reads.
[[nodiscard]] core::Result<std::string> calculate_sampled_md5(const std::string& path);

}  // namespace velqo::files
