// Mailbox texts: what is taken, and the text each fault gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mail/address.hpp"

namespace velqo::mail {
namespace {

struct MailboxCase {
  std::string text;
  std::optional<std::string> name;
  std::string address;  // or the failure text
  bool ok;
  friend void PrintTo(const MailboxCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.text);
  }
};

class ParseMailbox : public ::testing::TestWithParam<MailboxCase> {};

TEST_P(ParseMailbox, TakesTheNameAndAddressOrNamesTheFault) {
  const MailboxCase& c = GetParam();
  const auto box = parse_mailbox(c.text);
  if (!c.ok) {
    ASSERT_FALSE(box) << box->address();
    EXPECT_EQ(box.error(), c.address);
    return;
  }
  ASSERT_TRUE(box) << box.error();
  EXPECT_EQ(box->name, c.name);
  EXPECT_EQ(box->address(), c.address);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseMailbox,
    ::testing::Values(
        MailboxCase{"ann@example.com", std::nullopt, "ann@example.com", true},
        MailboxCase{"  ann@example.com ", std::nullopt, "ann@example.com", true},
        MailboxCase{"Ann Lee <ann@example.com>", "Ann Lee", "ann@example.com", true},
        MailboxCase{"\"Lee, Ann\" <ann@example.com>", "Lee, Ann", "ann@example.com", true},
        MailboxCase{"<ann@example.com>", std::nullopt, "ann@example.com", true},
        MailboxCase{"张三 <zhang@例子.中国>", "张三", "zhang@例子.中国", true},
        MailboxCase{"ann.b+tag@[127.0.0.1]", std::nullopt, "ann.b+tag@[127.0.0.1]", true},
        MailboxCase{"ann", {}, "Missing domain or user", false},
        MailboxCase{"@example.com", {}, "Missing domain or user", false},
        MailboxCase{"ann@", {}, "Missing domain or user", false},
        MailboxCase{"Ann <ann@example.com", {}, "Unbalanced angle bracket", false},
        MailboxCase{"Ann ann@example.com>", {}, "Unbalanced angle bracket", false},
        MailboxCase{"Ann <ann@example.com> x", {}, "Invalid input", false},
        MailboxCase{"a..b@example.com", {}, "Invalid email user", false},
        MailboxCase{"a b@example.com", {}, "Invalid email user", false},
        MailboxCase{"ann@exa_mple.com", {}, "Invalid email domain", false},
        MailboxCase{"ann@-example.com", {}, "Invalid email domain", false},
        MailboxCase{"ann@example..com", {}, "Invalid email domain", false},
        // No line break may reach a header or the envelope.
        MailboxCase{"ann@example.com\r\nBcc: eve@example.com", {}, "Invalid input", false},
        MailboxCase{"Ann\n <ann@example.com>", {}, "Invalid input", false}));

}  // namespace
}  // namespace velqo::mail
