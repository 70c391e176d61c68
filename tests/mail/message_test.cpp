// Composing a message: MIME types, transfer encodings, header text, the failures in the order
// they are reported, and the data as it goes over the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "mail/base64.hpp"
#include "mail/message.hpp"
#include "mail/smtp.hpp"
#include "support/scoped_env.hpp"

namespace velqo::mail {
namespace {

struct TypeCase {
  std::string text;
  std::string error;  // empty: accepted
  friend void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.text);
  }
};

class ContentType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ContentType, IsAcceptedOrNamesTheReason) {
  const auto parsed = parse_content_type(GetParam().text);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, GetParam().text);
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentType,
    ::testing::Values(
        TypeCase{"application/pdf", ""}, TypeCase{"text/plain; charset=utf-8", ""},
        TypeCase{"text/plain;charset=\"utf-8\"; format=flowed", ""}, TypeCase{"image/svg+xml", ""},
        TypeCase{"pdf", "mime parse error: a slash (/) was missing between the type and subtype"},
        TypeCase{"", "mime parse error: a slash (/) was missing between the type and subtype"},
        TypeCase{"text/plain; charset",
                 "mime parse error: an equals sign (=) was missing between a parameter and its "
                 "value"},
        TypeCase{"text/plain; a=\"x",
                 "mime parse error: a quote (\") was missing from a parameter value"},
        TypeCase{"text/plain\r\nBcc: x@example.com",
                 "mime parse error: an invalid token was encountered, byte 13 at position 10"}));

struct EncodingCase {
  std::string data;
  PartData kind;
  std::string_view encoding;
  friend void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.data.substr(0, 24));
  }
};

class PartEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(PartEncoding, IsChosenFromTheBytes) {
  EXPECT_EQ(encode_part(GetParam().data, GetParam().kind).transfer_encoding, GetParam().encoding);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartEncoding,
    ::testing::Values(
        EncodingCase{"plain words\nand lines", PartData::text, "7bit"},
        EncodingCase{std::string(999, 'x'), PartData::text, "quoted-printable"},
        EncodingCase{"caf\xC3\xA9 au lait, mostly ascii", PartData::text, "quoted-printable"},
        EncodingCase{"\xE4\xBD\xA0\xE5\xA5\xBD", PartData::text, "base64"},
        EncodingCase{"caf\xC3\xA9 au lait, mostly ascii", PartData::attachment, "base64"},
        EncodingCase{"a,b\r\n1,2\r\n", PartData::attachment, "7bit"},
        // A bare line feed in an attachment must arrive as it was, so it is encoded.
        EncodingCase{"a,b\n1,2 and some more text here", PartData::attachment, "quoted-printable"},
        EncodingCase{std::string("\0\1\2\3", 4), PartData::attachment, "base64"}));

TEST(PartEncoding, TextLineEndsBecomeCrlfAndQuotedPrintableKeepsShortLines) {
  EXPECT_EQ(encode_part("a\nb\r\nc\rd", PartData::text).body, "a\r\nb\r\nc\r\nd");
  const EncodedPart qp = encode_part(std::string(200, 'x') + " \n\xC3\xA9", PartData::text);
  ASSERT_EQ(qp.transfer_encoding, "quoted-printable");
  std::size_t start = 0;
  while (start < qp.body.size()) {
    std::size_t end = qp.body.find("\r\n", start);
    if (end == std::string::npos) end = qp.body.size();
    EXPECT_LE(end - start, 76u);
    start = end + 2;
  }
  // The blank before the line end is encoded, the line end stays one.
  EXPECT_NE(qp.body.find("=20\r\n=C3=A9"), std::string::npos) << qp.body;
}

TEST(HeaderText, EncodesWhatIsNotPrintableAscii) {
  EXPECT_EQ(header_text("Quarterly report"), "Quarterly report");
  EXPECT_EQ(header_text("报告"), "=?utf-8?b?5oql5ZGK?=");
  // Long texts are split into words of whole characters on continuation lines.
  const std::string words = header_text(std::string(40, 'a') + "报告报告报告");
  EXPECT_NE(words.find("?=\r\n =?utf-8?b?"), std::string::npos) << words;
  EXPECT_EQ(date_value(std::chrono::system_clock::from_time_t(1799052947)),
            "Mon, 04 Jan 2027 08:55:47 +0000");
}

SendMailOptions options_to(std::vector<std::string> to) {
  SendMailOptions o;
  o.from = "Sender <sender@example.com>";
  o.to = std::move(to);
  o.subject = "Hello";
  o.text = "Body";
  return o;
}

AttachmentInfo attachment(std::string filename, std::optional<std::string> path,
                          std::optional<std::string> content,
                          std::optional<std::string> content_type = std::nullopt,
                          std::optional<std::string> encoding = std::nullopt) {
  AttachmentInfo a;
  a.filename = std::move(filename);
  a.path = std::move(path);
  a.content = std::move(content);
  a.content_type = std::move(content_type);
  a.encoding = std::move(encoding);
  return a;
}

core::Result<ComposedMessage> compose(const SendMailOptions& o) {
  return compose_message(o, std::chrono::system_clock::now());
}

TEST(ComposeMessage, ReportsTheFirstFailureInOrder) {
  velqo::test::TempDir temp;
  struct Case {
    std::string what;
    SendMailOptions options;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"no recipient", options_to({}), "missing destination address, invalid envelope"});
  {
    auto o = options_to({"a@example.com", "broken"});
    cases.push_back({"second address", o, "Missing domain or user"});
  }
  {
    auto o = options_to({"a@example.com"});
    o.from = "sender";
    o.to = {"also broken"};
    cases.push_back({"sender first", o, "Missing domain or user"});
  }
  {
    auto o = options_to({"a@example.com"});
    o.subject = "Hi\r\nBcc: eve@example.com";
    cases.push_back(
        {"line break in subject", o, "invalid header value: line breaks are not allowed"});
  }
  {
    auto o = options_to({"a@example.com"});
    o.reply_to = "x@";
    cases.push_back({"reply address", o, "Missing domain or user"});
  }
  {
    auto o = options_to({"a@example.com"});
    o.attachments =
        std::vector{attachment("f.txt", (temp.path() / "missing.txt").string(), "unused")};
    cases.push_back({"missing file", o, "No such file or directory (os error 2)"});
  }
  {
    // The name up to the NUL is a file that exists: it must not be the one sent.
    const std::string real = (temp.path() / "real.txt").string();
    std::ofstream(real) << "not this one";
    auto o = options_to({"a@example.com"});
    o.attachments =
        std::vector{attachment("f.txt", real + std::string("\0.secret", 8), std::nullopt)};
    cases.push_back({"NUL in the file name", o, "file name contained an unexpected NUL byte"});
  }
  {
    auto o = options_to({"a@example.com"});
    o.attachments =
        std::vector{attachment("f.bin", std::nullopt, "aGVs\nbG8=", std::nullopt, "base64")};
    cases.push_back({"base64 with a line break", o, "Invalid byte 10, offset 4."});
  }
  {
    auto o = options_to({"a@example.com"});
    o.attachments =
        std::vector{attachment("f.bin", std::nullopt, "aGVsbG8", std::nullopt, "base64")};
    cases.push_back({"base64 without padding", o, "Invalid padding"});
  }
  {
    auto o = options_to({"a@example.com"});
    o.attachments = std::vector{attachment("f.bin", std::nullopt, "x", "pdf")};
    cases.push_back({"type without slash", o,
                     "mime parse error: a slash (/) was missing between the type and subtype"});
  }
  {
    auto o = options_to({"a@example.com"});
    o.attachments = std::vector{attachment("a\nb.txt", std::nullopt, "x")};
    cases.push_back(
        {"line break in file name", o, "invalid header value: line breaks are not allowed"});
  }
  for (const Case& c : cases) {
    const auto composed = compose(c.options);
    ASSERT_FALSE(composed) << c.what;
    EXPECT_EQ(composed.error(), c.error) << c.what;
  }
}

TEST(ComposeMessage, PutsBccInTheEnvelopeOnlyAndAddsNoMessageId) {
  auto o = options_to({"To One <one@example.com>", "two@example.com"});
  o.cc = std::vector<std::string>{"cc@example.com"};
  o.bcc = std::vector<std::string>{"hidden@example.com"};
  o.message_id = "<page@example.com>";
  o.priority = "high";
  const auto composed = compose(o);
  ASSERT_TRUE(composed) << composed.error();
  EXPECT_EQ(composed->envelope.from, "sender@example.com");
  EXPECT_EQ(composed->envelope.to,
            (std::vector<std::string>{"one@example.com", "two@example.com", "cc@example.com",
                                      "hidden@example.com"}));
  const std::string& data = composed->data;
  EXPECT_TRUE(
      data.starts_with("From: Sender <sender@example.com>\r\nSubject: Hello\r\n"
                       "To: To One <one@example.com>,\r\n two@example.com\r\n"
                       "Cc: cc@example.com\r\nMIME-Version: 1.0\r\nDate: "))
      << data;
  EXPECT_EQ(data.find("hidden@"), std::string::npos);
  EXPECT_EQ(data.find("Message-ID"), std::string::npos);
  EXPECT_EQ(data.find("high"), std::string::npos);
}

TEST(WireData, DoublesLeadingDotsAndEndsWithTheClosingLine) {
  EXPECT_EQ(wire_data(".a\r\nb\r\n..c\n.\r\nd"), "..a\r\nb\r\n...c\r\n..\r\nd\r\n.\r\n");
  EXPECT_EQ(wire_data("x\r\n"), "x\r\n.\r\n");
  EXPECT_EQ(wire_data("x\ry"), "x\r\ny\r\n.\r\n");
}

TEST(ResponseNotation, NamesTheCodeAndQuotesTheLines) {
  EXPECT_EQ(response_notation({250, {"2.0.0 Ok: queued as \"q-1\""}}),
            "Response { code: Code { severity: PositiveCompletion, category: MailSystem, detail: "
            "Zero }, message: [\"2.0.0 Ok: queued as \\\"q-1\\\"\"] }");
  EXPECT_EQ(response_notation({354, {"a\\b", "tab\there\x01", ""}}),
            "Response { code: Code { severity: PositiveIntermediate, category: MailSystem, "
            "detail: Four }, message: [\"a\\\\b\", \"tab\\there\\u{1}\", \"\"] }");
  EXPECT_EQ(response_notation({421, {}}),
            "Response { code: Code { severity: TransientNegativeCompletion, category: "
            "Connections, detail: One }, message: [] }");
  EXPECT_PRED2([](const std::string& a, const std::string& b) { return a.starts_with(b); },
               response_notation({503, {"x"}}),
               "Response { code: Code { severity: PermanentNegativeCompletion, category: Syntax, "
               "detail: Three }");
}

}  // namespace
}  // namespace velqo::mail
