#include "core/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/unique_fd.hpp"

namespace velqo::core::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// Algorithm tags: "Ed" for keys and for legacy signatures over the raw data, "ED" for
// signatures over the data's hash.
constexpr std::array<std::uint8_t, 2> ed_tag = {'E', 'd'};
constexpr std::array<std::uint8_t, 2> hashed_tag = {'E', 'D'};

std::unexpected<Error> failure(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a text, without their line ends; a last empty line (after a final line end) is
// dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Exactly `size` bytes in standard base64, or nothing.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t size) {
  if (!sodium_ready()) return std::nullopt;
  std::vector<std::uint8_t> out(size + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != size) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, const std::vector<std::uint8_t>& from,
                std::size_t offset) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, to.begin());
}

bool has_tag(const std::vector<std::uint8_t>& bytes, const std::array<std::uint8_t, 2>& tag) {
  return bytes[0] == tag[0] && bytes[1] == tag[1];
}

std::expected<std::string, Error> check(const PublicKey& key, const Signature& signature,
                                        const std::array<std::uint8_t, 64>& hash) {
  if (signature.key_id != key.key_id) {
    return failure(fmt::format("the signature was made with key {}, not with the trusted key {}",
                               key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                  key.key.data()) != 0) {
    return failure("the signature does not match the data");
  }
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return failure("the trusted comment does not match its signature");
  }
  return signature.trusted_comment;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  // Printed as the little-endian number it is stored as.
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

std::expected<PublicKey, Error> parse_public_key(std::string_view file_text) {
  const std::vector<std::string_view> lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
    return failure("not a minisign public key: expected a comment line and a key line");
  }
  const auto bytes = decode_base64(lines[1], 2 + 8 + 32);
  if (!bytes) return failure("not a minisign public key: the key line is not a key");
  if (!has_tag(*bytes, ed_tag)) {
    return failure("not a minisign public key: unknown key algorithm");
  }
  PublicKey key;
  copy_bytes(key.key_id, *bytes, 2);
  copy_bytes(key.key, *bytes, 10);
  return key;
}

std::expected<PublicKey, Error> parse_public_key_base64(std::string_view text) {
  if (!sodium_ready()) return failure("libsodium could not be initialised");
  std::string decoded(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                        text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return failure("not a minisign public key: the text is not base64");
  }
  decoded.resize(length);
  return parse_public_key(decoded);
}

std::expected<Signature, Error> parse_signature(std::string_view file_text) {
  const std::vector<std::string_view> lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix)) {
    return failure(
        "not a minisign signature: expected a comment line, a signature line, a trusted comment "
        "line and a global signature line");
  }
  const auto bytes = decode_base64(lines[1], 2 + 8 + 64);
  if (!bytes) return failure("not a minisign signature: the signature line is not a signature");
  if (has_tag(*bytes, ed_tag)) {
    return failure("legacy minisign signatures (not prehashed) are not accepted");
  }
  if (!has_tag(*bytes, hashed_tag)) {
    return failure("not a minisign signature: unknown signature algorithm");
  }
  const auto global = decode_base64(lines[3], 64);
  if (!global) {
    return failure("not a minisign signature: the global signature line is not a signature");
  }
  Signature signature;
  copy_bytes(signature.key_id, *bytes, 2);
  copy_bytes(signature.signature, *bytes, 10);
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_bytes(signature.global_signature, *global, 0);
  return signature;
}

std::expected<std::string, Error> verify(const PublicKey& key, const Signature& signature,
                                         std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return failure("libsodium could not be initialised");
  std::array<std::uint8_t, 64> hash{};
  crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
  return check(key, signature, hash);
}

std::expected<std::string, Error> verify_file(const PublicKey& key, const Signature& signature,
                                              const std::filesystem::path& file) {
  if (!sodium_ready()) return failure("libsodium could not be initialised");
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failure(fmt::format("cannot read {}: {}", file.string(), os_error_text(errno)));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<std::uint8_t> buffer(1 << 16);
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(fmt::format("cannot read {}: {}", file.string(), os_error_text(errno)));
    }
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
  }
  std::array<std::uint8_t, 64> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check(key, signature, hash);
}

}  // namespace velqo::core::minisign
