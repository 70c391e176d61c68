// The mail family's rows: sending and checking through the page's SMTP settings, and the SMTP
// settings kept in the credential store. SMTP and the Secret Service block, so every row runs
// on the blocking pool.
#pragma once

#include <array>
#include <string>

#include "app/arguments.hpp"
#include "mail/commands.hpp"

namespace velqo::app::rows {

namespace mail_rows {
inline Answer send_email(Context&, mail::MailerRequest request) {
  return mail::send_email_command(std::move(request));
}
inline Answer verify_config(Context&, mail::SmtpConfig config) {
  return mail::verify_config_command(std::move(config));
}
template <auto Fn, class... Args>
constexpr Command credentials_row(std::string_view name) {
  return slot_row<&AppState::credentials, Fn, Args...>(name, Runs::blocking);
}
}  // namespace mail_rows

inline constexpr std::array kMailRows{
    Command{"send_email_command", Runs::blocking, Needs::nothing,
            &bind<mail_rows::send_email, Arg<"request", mail::MailerRequest>>},
    Command{"verify_config_command", Runs::blocking, Needs::nothing,
            &bind<mail_rows::verify_config, Arg<"config", mail::SmtpConfig>>},
    mail_rows::credentials_row<mail::store_credentials_command, Arg<"key", std::string>,
                               Arg<"credentials", mail::SmtpConfig>>("store_credentials_command"),
    mail_rows::credentials_row<mail::get_credentials_command, Arg<"key", std::string>>(
        "get_credentials_command"),
    mail_rows::credentials_row<mail::delete_credentials_command, Arg<"key", std::string>>(
        "delete_credentials_command"),
    // Reads no argument at all: whatever the page passes, the answer is the same.
    plain_row<mail::list_credential_keys_command>("list_credential_keys_command", Runs::blocking),
};

}  // namespace velqo::app::rows
