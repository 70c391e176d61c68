#include "mail/commands.hpp"

#include <chrono>
#include <ctime>

#include <openssl/crypto.h>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/utf8.hpp"
#include "mail/credentials.hpp"
#include "mail/message.hpp"

namespace velqo::mail {
namespace {

std::string boolean(bool b) {
  return b ? "true" : "false";
}

core::Result<Reply> send_message(const MailerRequest& request, TransportOptions options) {
  SmtpTransport transport = VELQO_TRY(SmtpTransport::build(request.smtp_config, options));
  const ComposedMessage message =
      VELQO_TRY(compose_message(request.mail_options, std::chrono::system_clock::now()));
  return transport.send(message);
}

// Seconds since the epoch as decimal digits; nothing before the epoch.
std::optional<std::string> unix_seconds() {
  const std::time_t now = std::time(nullptr);
  if (now < 0) return std::nullopt;
  return std::to_string(now);
}

}  // namespace

std::string mailer_response_json(const MailerResponse& r) {
  core::json::Writer w;
  w.begin_object()
      .member("success", r.success)
      .member("message_id", r.message_id)
      .member("error", r.error)
      .member("response", r.response)
      .end_object();
  return std::move(w).take();
}

Answer send_email_command(MailerRequest request, TransportOptions options) {
  MailerResponse response;
  auto reply = send_message(request, options);
  OPENSSL_cleanse(request.smtp_config.auth_password.data(),
                  request.smtp_config.auth_password.size());
  if (reply) {
    response.success = true;
    response.message_id = std::to_string(std::time(nullptr)) + "@velqo-mailer";
    response.response = response_notation(*reply);
  } else {
    response.error = std::move(reply.error());
  }
  return mailer_response_json(response);
}

Answer verify_config_command(SmtpConfig config, TransportOptions options) {
  auto transport = SmtpTransport::build(config, options);
  OPENSSL_cleanse(config.auth_password.data(), config.auth_password.size());
  if (!transport) return boolean(false);
  const auto positive = transport->test_connection();
  return boolean(positive && *positive);
}

Answer store_credentials_command(platform::CredentialStore& store, std::string key,
                                 SmtpConfig credentials) {
  const auto entry = mailer_credential_entry(key);
  if (!entry) return boolean(false);
  StoredCredentials record;
  record.id = key;
  record.name = key;
  record.host = credentials.host;
  record.port = credentials.port;
  record.username = credentials.auth_user;
  record.password = std::move(credentials.auth_password);
  record.secure = credentials.secure;
  // A new record: created and updated at the same moment, read once.
  const auto now = unix_seconds();
  if (!now) return boolean(false);
  record.created_at = *now;
  record.updated_at = *now;
  std::string secret = credentials_json(record);
  OPENSSL_cleanse(record.password.data(), record.password.size());
  bool written = false;
  if (utf16_units(secret) <= kMaxSecretUnits) written = store.write(*entry, secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  return boolean(written);
}

Answer get_credentials_command(platform::CredentialStore& store, std::string key) {
  const auto entry = mailer_credential_entry(key);
  if (!entry) return std::string("null");
  std::optional<std::string> secret = store.read(entry->target);
  if (!secret || !core::utf8::is_valid(*secret)) return std::string("null");
  auto record = core::json::read_json_body<StoredCredentials>(*secret);
  OPENSSL_cleanse(secret->data(), secret->size());
  if (!record) return std::string("null");
  core::json::Writer w;
  w.begin_object()
      .member("host", record->host)
      .member("port", record->port)
      .member("secure", record->secure)
      .member("auth_user", record->username)
      .member("auth_password", record->password)
      .key("use_oauth2")
      .null()
      .key("oauth2_config")
      .null()
      .end_object();
  OPENSSL_cleanse(record->password.data(), record->password.size());
  return std::move(w).take();
}

Answer delete_credentials_command(platform::CredentialStore& store, std::string key) {
  const auto entry = mailer_credential_entry(key);
  if (!entry) return boolean(false);
  return boolean(store.remove(entry->target));
}

Answer list_credential_keys_command() {
  return std::string("[]");
}

}  // namespace velqo::mail
