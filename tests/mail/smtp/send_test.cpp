// Sending and verifying through the commands against aiosmtpd: plain text, LOGIN, STARTTLS with
// a test CA, and a port that never speaks. What arrived is read with Python's email package.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>

#include "../mail_fixture.hpp"
#include "core/base64.hpp"
#include "core/json_write.hpp"
#include "mail/commands.hpp"
#include "smtp_peer.hpp"

namespace velqo::mail::test {
namespace {

constexpr std::string_view kUser = "mailer";
constexpr std::string_view kPassword = "s3cret pass";

std::string config(std::string_view host, std::uint16_t port, bool secure,
                   std::string_view user = "", std::string_view password = "") {
  core::json::Writer w;
  w.begin_object()
      .member("host", host)
      .member("port", port)
      .member("secure", secure)
      .member("auth_user", user)
      .member("auth_password", password)
      .end_object();
  return std::move(w).take();
}

std::string request(const std::string& smtp, std::string_view options) {
  return R"({"request":{"smtp_config":)" + smtp + R"(,"mail_options":)" + std::string(options) +
         R"(,"attempt":3}})";
}

class SendMail : public MailFixture {
 protected:
  SmtpPeer& peer = SmtpPeer::get();

  std::string open() const { return config("localhost", peer.port("open"), false); }
  std::string login(std::string_view password = kPassword) const {
    return config("localhost", peer.port("login"), false, kUser, password);
  }
  std::string tls(std::string_view host = "localhost") const {
    return config(host, peer.port("tls"), true, kUser, kPassword);
  }

  // The send's answer record.
  core::json::Value send(const std::string& smtp, std::string_view options) {
    return value_of("send_email_command", request(smtp, options));
  }
  std::string error_of(const std::string& smtp, std::string_view options) {
    const core::json::Value answer = send(smtp, options);
    EXPECT_FALSE(answer.find("success")->as_bool());
    EXPECT_TRUE(answer.find("message_id")->is_null());
    EXPECT_TRUE(answer.find("response")->is_null());
    return text(answer, "error");
  }
  std::string verify(const std::string& smtp) {
    return call("verify_config_command", R"({"config":)" + smtp + "}").json;
  }
};

TEST_F(SendMail, PlainTextWithoutLoginArrivesAsComposed) {
  const auto before = std::time(nullptr);
  const core::json::Value answer = send(open(), R"({
    "from": "Zoë Sender <sender@example.com>",
    "to": ["one@example.com", "Two <two@example.com>"],
    "cc": ["cc@example.com"], "bcc": ["hidden@example.com"],
    "subject": "季度报告 plain", "reply_to": "replies@example.com",
    "text": "line one\n.dot line\r\nline three", "html": "<p>Hi</p>",
    "message_id": "<page@example.com>", "date": "yesterday", "priority": "high"})");
  const auto after = std::time(nullptr);

  // The record: all four members in order; the id is the time of the send.
  const auto& members = answer.as_object();
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].key, "success");
  EXPECT_EQ(members[1].key, "message_id");
  EXPECT_EQ(members[2].key, "error");
  EXPECT_EQ(members[3].key, "response");
  EXPECT_TRUE(answer.find("success")->as_bool()) << text(answer, "error");
  EXPECT_TRUE(answer.find("error")->is_null());
  const std::string id = text(answer, "message_id");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(id, m, std::regex("([0-9]+)@velqo-mailer"))) << id;
  EXPECT_GE(std::stoll(m[1]), before);
  EXPECT_LE(std::stoll(m[1]), after);
  EXPECT_EQ(text(answer, "response"),
            "Response { code: Code { severity: PositiveCompletion, category: MailSystem, detail: "
            "Zero }, message: [\"2.0.0 Ok: queued as \\\"q-1\\\"\"] }");

  const Received mail = peer.only("季度报告 plain");
  EXPECT_EQ(mail.mail_from, "sender@example.com");
  EXPECT_EQ(mail.rcpt_tos, (std::vector<std::string>{"one@example.com", "two@example.com",
                                                     "cc@example.com", "hidden@example.com"}));
  EXPECT_EQ(mail.header("From"), "Zoë Sender <sender@example.com>");
  EXPECT_EQ(mail.header("To"), "one@example.com, Two <two@example.com>");
  EXPECT_EQ(mail.header("Cc"), "cc@example.com");
  EXPECT_EQ(mail.header("Reply-To"), "replies@example.com");
  EXPECT_EQ(mail.header("MIME-Version"), "1.0");
  EXPECT_TRUE(mail.header("Date"));
  EXPECT_FALSE(mail.header("Bcc"));
  EXPECT_FALSE(mail.header("Message-ID"));
  EXPECT_EQ(mail.raw.find("hidden@"), std::string::npos);
  EXPECT_EQ(mail.raw.find("yesterday"), std::string::npos);
  // Header order as set: From, Subject, To, Cc, Reply-To.
  ASSERT_GE(mail.headers.size(), 5u);
  EXPECT_EQ(mail.headers[0].first, "From");
  EXPECT_EQ(mail.headers[1].first, "Subject");
  EXPECT_EQ(mail.headers[2].first, "To");
  EXPECT_EQ(mail.headers[3].first, "Cc");
  EXPECT_EQ(mail.headers[4].first, "Reply-To");
  // Every line end on the wire is CRLF.
  for (std::size_t i = 0; i < mail.raw.size(); ++i)
    if (mail.raw[i] == '\n') {
      ASSERT_TRUE(i > 0 && mail.raw[i - 1] == '\r') << "bare LF at " << i;
    }

  ASSERT_EQ(mail.tree.type, "multipart/alternative");
  ASSERT_EQ(mail.tree.parts.size(), 2u);
  EXPECT_EQ(mail.tree.parts[0].type, "text/plain");
  EXPECT_EQ(mail.tree.parts[0].charset, "utf-8");
  EXPECT_EQ(mail.tree.parts[0].encoding, "7bit");
  EXPECT_EQ(mail.tree.parts[0].body, "line one\r\n.dot line\r\nline three");
  EXPECT_EQ(mail.tree.parts[1].type, "text/html");
  EXPECT_EQ(mail.tree.parts[1].body, "<p>Hi</p>");
}

TEST_F(SendMail, AttachmentsArriveByteForByte) {
  velqo::test::TempDir temp;
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  const std::string file_bytes = "first\nsecond\r\nthird\rno end";
  const fs::path file = temp.path() / "notes.txt";
  std::ofstream(file, std::ios::binary) << file_bytes;

  core::json::Writer w;
  w.begin_object()
      .member("from", "sender@example.com")
      .member("to", std::vector<std::string>{"one@example.com"})
      .member("subject", "attachments")
      .member("text", "see attached")
      .key("attachments")
      .begin_array();
  w.begin_object()
      .member("filename", "all bytes.bin")
      .member("content", core::base64_encode(binary))
      .member("encoding", "base64")
      .member("cid", "ignored")
      .end_object();
  w.begin_object()
      .member("filename", "notes.txt")
      .member("path", file.string())
      .member("content", "not used")
      .member("content_type", "text/plain; charset=utf-8")
      .end_object();
  w.begin_object()
      .member("filename", "报告.csv")
      .member("content", "名前,値\n1,2")
      .member("content_type", "text/csv")
      .member("encoding", "BASE64")
      .end_object();
  w.begin_object().member("filename", "empty").end_object();
  w.end_array().end_object();
  const core::json::Value answer = send(open(), w.str());
  ASSERT_TRUE(answer.find("success")->as_bool()) << text(answer, "error");

  const Received mail = peer.only("attachments");
  ASSERT_EQ(mail.tree.type, "multipart/mixed");
  ASSERT_EQ(mail.tree.parts.size(), 5u);
  EXPECT_EQ(mail.tree.parts[0].type, "multipart/alternative");
  ASSERT_EQ(mail.tree.parts[0].parts.size(), 1u);
  EXPECT_EQ(mail.tree.parts[0].parts[0].body, "see attached");

  struct Expected {
    std::string filename, type, body, encoding;
  };
  const std::vector<Expected> expected = {
      {"all bytes.bin", "application/octet-stream", binary, "base64"},
      {"notes.txt", "text/plain", file_bytes, "quoted-printable"},
      {"报告.csv", "text/csv", "名前,値\n1,2", "base64"},
      {"empty", "application/octet-stream", "", "7bit"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const MimeNode& part = mail.tree.parts[i + 1];
    EXPECT_EQ(part.disposition, "attachment") << i;
    EXPECT_EQ(part.filename, expected[i].filename) << i;
    EXPECT_EQ(part.type, expected[i].type) << i;
    EXPECT_EQ(part.encoding, expected[i].encoding) << i;
    EXPECT_EQ(part.body, expected[i].body) << i;
  }
  EXPECT_NE(mail.raw.find("filename*=utf-8''"), std::string::npos);
  EXPECT_EQ(mail.raw.find("Content-ID"), std::string::npos);
}

TEST_F(SendMail, BodyShapes) {
  struct Case {
    std::string subject, extra;
    std::vector<std::string> leaves;  // types of the alternative's parts
  };
  const std::vector<Case> cases = {
      {"only html", R"("html":"<b>x</b>")", {"text/html"}},
      {"no body", "", {"text/plain"}},
      {"empty attachment list", R"("text":"t","attachments":[])", {"text/plain"}},
  };
  for (const Case& c : cases) {
    const std::string options = R"({"from":"a@example.com","to":["b@example.com"],"subject":")" +
                                c.subject + "\"" + (c.extra.empty() ? "" : "," + c.extra) + "}";
    const auto answer = send(open(), options);
    ASSERT_TRUE(answer.find("success")->as_bool()) << c.subject << ": " << text(answer, "error");
    const Received mail = peer.only(c.subject);
    ASSERT_EQ(mail.tree.type, "multipart/alternative") << c.subject;
    ASSERT_EQ(mail.tree.parts.size(), c.leaves.size()) << c.subject;
    for (std::size_t i = 0; i < c.leaves.size(); ++i)
      EXPECT_EQ(mail.tree.parts[i].type, c.leaves[i]) << c.subject;
  }
  EXPECT_EQ(peer.only("no body").tree.parts[0].body, "");
}

TEST_F(SendMail, TextPartsChooseTheirEncodingAndArriveIntact) {
  struct Case {
    std::string subject, text, encoding, received;
  };
  const std::vector<Case> cases = {
      {"qp body", "naïve café, mostly ascii\nsecond line", "quoted-printable",
       "naïve café, mostly ascii\r\nsecond line"},
      {"base64 body", "你好，世界\n再见", "base64", "你好，世界\r\n再见"},
      {"long line", std::string(1200, 'w'), "quoted-printable", std::string(1200, 'w')},
  };
  for (const Case& c : cases) {
    core::json::Writer w;
    w.begin_object()
        .member("from", "a@example.com")
        .member("to", std::vector<std::string>{"b@example.com"})
        .member("subject", c.subject)
        .member("text", c.text)
        .end_object();
    const auto answer = send(open(), w.str());
    ASSERT_TRUE(answer.find("success")->as_bool()) << c.subject << ": " << text(answer, "error");
    const Received mail = peer.only(c.subject);
    ASSERT_EQ(mail.tree.parts.size(), 1u) << c.subject;
    EXPECT_EQ(mail.tree.parts[0].encoding, c.encoding) << c.subject;
    EXPECT_EQ(mail.tree.parts[0].body, c.received) << c.subject;
  }
}

TEST_F(SendMail, BccAloneGivesOneRecipientAndNoAddressHeaders) {
  const auto answer =
      send(open(),
           R"({"from":"a@example.com","to":[],"bcc":["hidden@example.com"],"subject":"bcc only"})");
  ASSERT_TRUE(answer.find("success")->as_bool()) << text(answer, "error");
  const Received mail = peer.only("bcc only");
  EXPECT_EQ(mail.rcpt_tos, std::vector<std::string>{"hidden@example.com"});
  EXPECT_FALSE(mail.header("To"));
  EXPECT_FALSE(mail.header("Bcc"));
}

TEST_F(SendMail, InternationalAddressesNeedSmtpUtf8) {
  const std::string options =
      R"({"from":"a@example.com","to":["用户@例子.中国"],"subject":"utf8 envelope"})";
  const auto answer = send(open(), options);
  ASSERT_TRUE(answer.find("success")->as_bool()) << text(answer, "error");
  EXPECT_EQ(peer.only("utf8 envelope").rcpt_tos, std::vector<std::string>{"用户@例子.中国"});
  EXPECT_EQ(error_of(login(), options),
            "internal client error: Envelope contains non-ascii chars but server does not "
            "support SMTPUTF8");
}

TEST_F(SendMail, LoginWithLoginMechanism) {
  const std::string options =
      R"({"from":"a@example.com","to":["b@example.com"],"subject":"login"})";
  const auto answer = send(login(), options);
  EXPECT_TRUE(answer.find("success")->as_bool()) << text(answer, "error");
  EXPECT_EQ(peer.received("login").size(), 1u);
  EXPECT_EQ(verify(login()), "true");

  const std::string wrong = error_of(login("wrong-password-xyz"), options);
  EXPECT_TRUE(wrong.starts_with("permanent error (535): ")) << wrong;
  EXPECT_EQ(wrong.find("wrong-password-xyz"), std::string::npos);
  EXPECT_EQ(verify(login("wrong-password-xyz")), "false");

  // A user without a password (or the reverse) is no login at all: the server then refuses.
  const std::string half =
      error_of(config("localhost", peer.port("login"), false, kUser, ""), options);
  EXPECT_TRUE(half.starts_with("permanent error (530): ")) << half;
  EXPECT_EQ(peer.received("login").size(), 1u);
}

TEST_F(SendMail, StartTlsWithTheTestCa) {
  const std::string options = R"({"from":"a@example.com","to":["b@example.com"],"subject":"tls"})";
  const auto answer = send(tls(), options);
  EXPECT_TRUE(answer.find("success")->as_bool()) << text(answer, "error");
  EXPECT_EQ(peer.received("tls").size(), 1u);
  EXPECT_EQ(verify(tls()), "true");

  // The certificate names localhost, not the address: refused, and nothing sent.
  const std::string mismatch = error_of(tls("127.0.0.1"), options);
  EXPECT_TRUE(mismatch.starts_with("tls error: ")) << mismatch;
  EXPECT_EQ(verify(tls("127.0.0.1")), "false");

  // Without `secure` the exchange stays plain: this server offers no login before STARTTLS,
  // and refuses mail.
  EXPECT_EQ(error_of(config("localhost", peer.port("tls"), false, kUser, kPassword), options),
            "internal client error: No compatible authentication mechanism was found");
  const std::string plain = error_of(config("localhost", peer.port("tls"), false), options);
  EXPECT_TRUE(plain.starts_with("permanent error (530): ")) << plain;
  EXPECT_EQ(peer.received("tls").size(), 1u);
}

TEST_F(SendMail, WhatTheServerDoesNotOffer) {
  const std::string options = R"({"from":"a@example.com","to":["b@example.com"],"subject":"x"})";
  EXPECT_EQ(error_of(config("localhost", peer.port("open"), true), options),
            "internal client error: STARTTLS is not supported on this server");
  EXPECT_EQ(verify(config("localhost", peer.port("open"), true)), "false");
  EXPECT_EQ(error_of(config("localhost", peer.port("open"), false, "u", "p"), options),
            "internal client error: No compatible authentication mechanism was found");
  // No login asked for: NOOP answers, positively also when the reply is an intermediate one.
  EXPECT_EQ(verify(open()), "true");
  EXPECT_EQ(verify(config("localhost", peer.port("noop354"), false)), "true");
  EXPECT_TRUE(peer.received("x").empty());
}

TEST_F(SendMail, ARefusedRecipientEndsTheSendUnfinished) {
  struct Case {
    std::string recipient, error;
  };
  const std::vector<Case> cases = {
      {"refused@example.com", "permanent error (550): 5.1.1 No such user"},
      {"busy@example.com", "transient error (451): 4.3.0 Try again later"},
      // Accepted recipients, but the reply to the data has no meaning: not a success.
      {"odd-reply@example.com", "response error: invalid reply line"},
  };
  for (const Case& c : cases) {
    const std::string options = R"({"from":"a@example.com","to":["ok@example.com",")" +
                                c.recipient + R"("],"subject":"refused"})";
    EXPECT_EQ(error_of(open(), options), c.error);
  }
  EXPECT_TRUE(peer.received("refused").empty());
}

TEST_F(SendMail, ASilentServerRunsIntoTheTimeLimit) {
  // A port that waits for TLS from the first byte never greets a plain client.
  SmtpConfig silent;
  silent.host = "127.0.0.1";
  silent.port = peer.port("silent");
  silent.secure = true;
  const TransportOptions quick{std::chrono::milliseconds(500)};
  EXPECT_EQ(verify_config_command(silent, quick), "false");
  MailerRequest req;
  req.smtp_config = silent;
  req.mail_options.from = "a@example.com";
  req.mail_options.to = {"b@example.com"};
  const std::string expected =
      "{\"success\":false,\"message_id\":null,\"error\":"
      "\"network error: Connection timed out (os error 110)\","
      "\"response\":null}";
  EXPECT_EQ(send_email_command(req, quick), expected);
}

}  // namespace
}  // namespace velqo::mail::test
