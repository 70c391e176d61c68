// Random bytes from the kernel's generator, and the identifiers made of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velqo::core::random {

// Fills `out` with unpredictable bytes. Never fails: without a working generator the process
// ends, since no identifier or nonce may be guessable.
void fill(std::span<std::uint8_t> out);

[[nodiscard]] std::uint64_t u64();

using Uuid = std::array<std::uint8_t, 16>;

// A random UUID: version 4, RFC 4122 variant.
[[nodiscard]] Uuid uuid_v4();
// Lower-case 8-4-4-4-12 text form.
[[nodiscard]] std::string uuid_text(const Uuid& id);
[[nodiscard]] std::string uuid_v4_text();

// `bytes` random bytes as lower-case hexadecimal text (two digits a byte).
[[nodiscard]] std::string hex_token(std::size_t bytes);

}  // namespace velqo::core::random
