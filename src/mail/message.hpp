// Composing a message from the page's options: headers, the alternative body, attachments, the
// envelope. The result is wire-ready: CRLF line ends only, every byte of the headers and of the
// encoded parts ASCII unless an address is internationalised.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "mail/records.hpp"

namespace velqo::mail {

// A checked MIME type with its parameters, as the page wrote it. The failure text is
// "mime parse error: " followed by the reason.
[[nodiscard]] core::Result<std::string> parse_content_type(std::string_view text);

// How a part's bytes go over the wire.
enum class PartData : unsigned char {
  text,        // a text or HTML body: line ends become CRLF first
  attachment,  // bytes that arrive unchanged
};
struct EncodedPart {
  std::string_view transfer_encoding;  // "7bit", "quoted-printable" or "base64"
  std::string body;
};
[[nodiscard]] EncodedPart encode_part(std::string_view data, PartData kind);

// Header text: as it stands when it is printable ASCII, else RFC 2047 words (UTF-8, Base64)
// folded onto continuation lines.
[[nodiscard]] std::string header_text(std::string_view text);

// The Date header's value: "Mon, 04 Jan 2027 08:55:47 +0000".
[[nodiscard]] std::string date_value(std::chrono::system_clock::time_point when);

// The multipart/alternative of the text and HTML bodies (an empty text part when neither is
// set), as one part with its headers.
[[nodiscard]] std::string build_mail_body(const std::optional<std::string>& text,
                                          const std::optional<std::string>& html);

struct Envelope {
  std::string from;
  std::vector<std::string> to;  // To, then Cc, then Bcc
};

struct ComposedMessage {
  Envelope envelope;
  std::string data;  // headers and body, CRLF line ends, not yet dot-stuffed
};

// Composes the message in the order the failures are reported: sender, subject, recipients,
// reply address, body, attachments (files are read here), envelope.
[[nodiscard]] core::Result<ComposedMessage> compose_message(
    const SendMailOptions& options, std::chrono::system_clock::time_point now);

}  // namespace velqo::mail
