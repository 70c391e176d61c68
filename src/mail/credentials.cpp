#include "mail/credentials.hpp"

#include "core/json_write.hpp"

namespace velqo::mail {

std::optional<platform::CredentialEntry> mailer_credential_entry(std::string_view key) {
  // The Secret Service takes C strings: a NUL would cut the key and name another entry.
  if (key.find('\0') != std::string_view::npos) return std::nullopt;
  platform::CredentialEntry entry;
  entry.service = std::string(MAILER_CREDENTIAL_SERVICE);
  entry.account = std::string(key);
  entry.target = std::string(key) + "." + std::string(MAILER_CREDENTIAL_SERVICE);
  entry.label =
      "SMTP settings " + std::string(key) + " (" + std::string(MAILER_CREDENTIAL_SERVICE) + ")";
  constexpr std::size_t kMaxAccount = 513;
  constexpr std::size_t kMaxTarget = 32767;
  constexpr std::size_t kMaxLabel = 256;
  if (entry.account.size() > kMaxAccount || entry.target.empty() ||
      entry.target.size() > kMaxTarget || entry.label.size() > kMaxLabel) {
    return std::nullopt;
  }
  return entry;
}

std::string credentials_json(const StoredCredentials& r) {
  core::json::Writer w;
  w.begin_object()
      .member("id", r.id)
      .member("name", r.name)
      .member("host", r.host)
      .member("port", r.port)
      .member("username", r.username)
      .member("password", r.password)
      .member("secure", r.secure)
      .member("created_at", r.created_at)
      .member("updated_at", r.updated_at)
      .end_object();
  return std::move(w).take();
}

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u & 0xC0) != 0x80) ++units;  // a character starts here
    if (u >= 0xF0) ++units;           // beyond the BMP: a surrogate pair
  }
  return units;
}

}  // namespace velqo::mail
