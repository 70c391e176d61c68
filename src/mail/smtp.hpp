// The SMTP client: one connection per transport, opened on first use. Plain text, upgraded
// with STARTTLS when the settings ask for it (never TLS from the first byte); login with PLAIN,
// else LOGIN; every connect, read and write bounded by the transport's time limit.
//
// Failure texts name the kind of failure, then the cause: "permanent error (550): ...",
// "transient error (451): ...", "response error", "internal client error", "Connection error",
// "network error", "tls error", "transport has been shut down". No text ever holds a password.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "mail/message.hpp"
#include "mail/records.hpp"

namespace velqo::mail {

// A reply of the server: its code and its text lines without the code.
struct Reply {
  int code = 0;
  std::vector<std::string> lines;
};

// Response { code: Code { severity: PositiveCompletion, category: MailSystem, detail: Zero },
// message: ["2.0.0 Ok"] }
[[nodiscard]] std::string response_notation(const Reply& reply);

// The data as it goes after DATA: line ends as CRLF, a dot doubled at the start of a line, and
// the closing line "." after a final CRLF.
[[nodiscard]] std::string wire_data(std::string_view data);

// The name the client gives in EHLO: this computer's host name, or [127.0.0.1].
[[nodiscard]] std::string ehlo_name();

struct TransportOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

class SmtpTransport {
 public:
  ~SmtpTransport();
  SmtpTransport(SmtpTransport&&) noexcept;
  SmtpTransport& operator=(SmtpTransport&&) noexcept;

  // The transport for the settings; fails only when TLS parameters cannot be made. Opens no
  // connection.
  [[nodiscard]] static core::Result<SmtpTransport> build(const SmtpConfig& config,
                                                         TransportOptions options = {});

  // Sends one message: connects and logs in, MAIL FROM, one RCPT TO per recipient, DATA. The
  // server's reply to the data, or the failure.
  [[nodiscard]] core::Result<Reply> send(const ComposedMessage& message);

  // Connects, logs in, and asks NOOP: true when the server answers it positively.
  [[nodiscard]] core::Result<bool> test_connection();

 private:
  struct Impl;
  explicit SmtpTransport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace velqo::mail
