// The mail commands: sending and checking through the page's SMTP settings, and keeping those
// settings in the credential store. Each gives the JSON text of its answer; only an unreadable
// argument rejects a call, and those are read before these run.
#pragma once

#include <string>

#include "core/result.hpp"
#include "mail/records.hpp"
#include "mail/smtp.hpp"
#include "platform/credentials.hpp"

namespace velqo::mail {

using core::Answer;

// Sending and verifying
[[nodiscard]] Answer send_email_command(MailerRequest request, TransportOptions options = {});
[[nodiscard]] Answer verify_config_command(SmtpConfig config, TransportOptions options = {});

// Credentials
[[nodiscard]] Answer store_credentials_command(platform::CredentialStore& store, std::string key,
                                               SmtpConfig credentials);
[[nodiscard]] Answer get_credentials_command(platform::CredentialStore& store, std::string key);
[[nodiscard]] Answer delete_credentials_command(platform::CredentialStore& store, std::string key);
[[nodiscard]] Answer list_credential_keys_command();

// The answer record of a send, in its member order.
[[nodiscard]] std::string mailer_response_json(const MailerResponse& response);

}  // namespace velqo::mail
