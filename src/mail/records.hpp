// The mail commands' records: the SMTP settings, one message with its attachments, the send
// request and its answer. They arrive already parsed, so a key given twice keeps its last value
// and members are checked in ascending order of their keys; other keys are ignored, and an
// array of the members in declared order stands for the object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json_read.hpp"

namespace velqo::mail {

// A password: a text like any other, except that a value of the wrong type is never repeated
// in the rejection (it may be the secret itself).
struct Password : std::string {
  Password() = default;
  Password(std::string text) : std::string(std::move(text)) {}  // NOLINT: a text is a password
  Password(const char* text) : std::string(text) {}             // NOLINT
};

// Carried for the page's sake; nothing reads its values.
struct OAuth2Config {
  std::string client_id;
  std::string client_secret;
  std::string refresh_token;
  std::string access_token;
};

struct SmtpConfig {
  std::string host;
  std::uint16_t port = 0;
  bool secure = false;  // STARTTLS required; false: no TLS at all
  std::string auth_user;
  Password auth_password;
  std::optional<bool> use_oauth2;
  std::optional<OAuth2Config> oauth2_config;

  // Login only with both texts non-empty.
  [[nodiscard]] bool has_login() const { return !auth_user.empty() && !auth_password.empty(); }
};

struct AttachmentInfo {
  std::string filename;
  std::optional<std::string> path;
  std::optional<std::string> content;
  std::optional<std::string> content_type;
  std::optional<std::string> encoding;
  std::optional<std::string> cid;
};

struct SendMailOptions {
  std::string from;
  std::vector<std::string> to;
  std::optional<std::vector<std::string>> cc;
  std::optional<std::vector<std::string>> bcc;
  std::string subject;
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::optional<std::vector<AttachmentInfo>> attachments;
  std::optional<std::string> reply_to;
  std::optional<std::string> message_id;
  std::optional<std::string> date;
  std::optional<std::string> priority;
};

struct MailerRequest {
  SmtpConfig smtp_config;
  SendMailOptions mail_options;
  std::uint32_t attempt = 0;
};

// The answer of a send; every member is written, an unset one as null.
struct MailerResponse {
  bool success = false;
  std::optional<std::string> message_id;
  std::optional<std::string> error;
  std::optional<std::string> response;
};

}  // namespace velqo::mail

namespace velqo::core::json {

template <>
struct Decoder<mail::Password> {
  static std::string expecting() { return "a string"; }
  static ReadResult<mail::Password> read(const Value& v) {
    if (v.is_string()) return mail::Password(v.as_string());
    std::string kind = "map";
    switch (v.kind()) {
      case Kind::null:
        kind = "null";
        break;
      case Kind::boolean:
        kind = "boolean";
        break;
      case Kind::signed_int:
      case Kind::unsigned_int:
        kind = "integer";
        break;
      case Kind::floating:
        kind = "floating point";
        break;
      case Kind::array:
      case Kind::bytes:
        kind = "sequence";
        break;
      default:
        break;
    }
    return std::unexpected(
        ReadError{"invalid type: " + kind + ", expected " + expecting(), v.end_offset()});
  }
};

template <>
struct Record<mail::OAuth2Config> {
  using T = mail::OAuth2Config;
  static constexpr std::string_view name = "OAuth2Config";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields = std::make_tuple(
      field("client_id", &T::client_id), field("client_secret", &T::client_secret),
      field("refresh_token", &T::refresh_token), field("access_token", &T::access_token));
};

template <>
struct Record<mail::SmtpConfig> {
  using T = mail::SmtpConfig;
  static constexpr std::string_view name = "SmtpConfig";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields = std::make_tuple(
      field("host", &T::host), field("port", &T::port), field("secure", &T::secure),
      field("auth_user", &T::auth_user), field("auth_password", &T::auth_password),
      field("use_oauth2", &T::use_oauth2), field("oauth2_config", &T::oauth2_config));
};

template <>
struct Record<mail::AttachmentInfo> {
  using T = mail::AttachmentInfo;
  static constexpr std::string_view name = "AttachmentInfo";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields =
      std::make_tuple(field("filename", &T::filename), field("path", &T::path),
                      field("content", &T::content), field("content_type", &T::content_type),
                      field("encoding", &T::encoding), field("cid", &T::cid));
};

template <>
struct Record<mail::SendMailOptions> {
  using T = mail::SendMailOptions;
  static constexpr std::string_view name = "SendMailOptions";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields =
      std::make_tuple(field("from", &T::from), field("to", &T::to), field("cc", &T::cc),
                      field("bcc", &T::bcc), field("subject", &T::subject), field("text", &T::text),
                      field("html", &T::html), field("attachments", &T::attachments),
                      field("reply_to", &T::reply_to), field("message_id", &T::message_id),
                      field("date", &T::date), field("priority", &T::priority));
};

template <>
struct Record<mail::MailerRequest> {
  using T = mail::MailerRequest;
  static constexpr std::string_view name = "MailerRequest";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields =
      std::make_tuple(field("smtp_config", &T::smtp_config),
                      field("mail_options", &T::mail_options), field("attempt", &T::attempt));
};

}  // namespace velqo::core::json
