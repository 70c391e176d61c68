// Signatures in the minisign format, checked with libsodium: Ed25519 over the BLAKE2b-512 hash
// of the signed data, and a second ("global") Ed25519 signature over that signature followed by
// the trusted comment, so that the comment cannot be changed either. Only the hashed form of
// signature ("ED") is accepted; the key ids of key and signature must agree.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace velqo::core::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file: the "untrusted comment:" line, then the key line.
[[nodiscard]] std::expected<PublicKey, Error> parse_public_key(std::string_view file_text);

// A public key file's whole text as one base64 text (the form in which the updater's key is a
// build setting).
[[nodiscard]] std::expected<PublicKey, Error> parse_public_key_base64(std::string_view text);

// The text of a signature file: the "untrusted comment:" line, the signature line, the
// "trusted comment: " line and the global signature line.
[[nodiscard]] std::expected<Signature, Error> parse_signature(std::string_view file_text);

// The key id as minisign prints it: 16 upper-case hex digits.
[[nodiscard]] std::string key_id_text(const KeyId& id);

// The trusted comment, when the signature of `data` and the global signature both verify
// under `key`.
[[nodiscard]] std::expected<std::string, Error> verify(const PublicKey& key,
                                                       const Signature& signature,
                                                       std::span<const std::uint8_t> data);

// The same for a file, read in pieces (an installer need not fit in memory).
[[nodiscard]] std::expected<std::string, Error> verify_file(const PublicKey& key,
                                                            const Signature& signature,
                                                            const std::filesystem::path& file);

}  // namespace velqo::core::minisign
