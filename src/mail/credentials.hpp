// SMTP settings kept in the user's credential store, one entry per key the page chooses. The
// secret is the StoredCredentials record as compact JSON; the entry's limits are those of the
// credential store the page was written for, counted the way it counts them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json_read.hpp"
#include "platform/credentials.hpp"

namespace velqo::mail {

inline constexpr std::string_view MAILER_CREDENTIAL_SERVICE = "velqo-mailer";

// What one entry holds. Read back, all nine members are required and a key given twice is
// refused.
struct StoredCredentials {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  bool secure = false;
  std::string created_at;
  std::string updated_at;
};

// The entry of a key: service, target "<key>.velqo-mailer", account the key, a label naming
// both; nothing when the key breaks a limit (account 513 bytes, target 1 to 32767 bytes,
// label 256 bytes) or holds a NUL.
[[nodiscard]] std::optional<platform::CredentialEntry> mailer_credential_entry(
    std::string_view key);

// The record's JSON text: members in declared order, no whitespace.
[[nodiscard]] std::string credentials_json(const StoredCredentials& record);

// The number of UTF-16 code units of a UTF-8 text (the unit of the secret's size limit).
[[nodiscard]] std::size_t utf16_units(std::string_view text);
inline constexpr std::size_t kMaxSecretUnits = 1280;

}  // namespace velqo::mail

namespace velqo::core::json {

template <>
struct Record<mail::StoredCredentials> {
  using T = mail::StoredCredentials;
  static constexpr std::string_view name = "StoredCredentials";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("name", &T::name), field("host", &T::host),
                      field("port", &T::port), field("username", &T::username),
                      field("password", &T::password), field("secure", &T::secure),
                      field("created_at", &T::created_at), field("updated_at", &T::updated_at));
};

}  // namespace velqo::core::json
