// The mail commands through the dispatcher, where no server takes part: which arguments reject
// the call, and the failures that are answered before any connection is made.
#include <gtest/gtest.h>

#include <string>

#include "mail/credentials.hpp"
#include "mail_fixture.hpp"

namespace velqo::mail::test {
namespace {

constexpr std::string_view kConfig =
    R"({"host":"localhost","port":1,"secure":false,"auth_user":"","auth_password":""})";

std::string request_with(std::string_view config, std::string_view options,
                         std::string_view attempt = R"(,"attempt":1)") {
  return std::string(R"({"request":{"smtp_config":)") + std::string(config) +
         R"(,"mail_options":)" + std::string(options) + std::string(attempt) + "}}";
}

constexpr std::string_view kOptions = R"({"from":"a@example.com","to":[],"subject":"s"})";

using Commands = MailFixture;

std::string text_of(const core::json::Value& v, std::string_view key) {
  const core::json::Value* member = v.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

struct RejectCase {
  std::string command;
  std::string args;
  std::string key;
  std::string reason;  // empty: any reason
};

TEST_F(Commands, UnreadableArgumentsRejectTheCall) {
  const auto verify = [](std::string config) { return R"({"config":)" + config + "}"; };
  const std::vector<RejectCase> cases = {
      {"verify_config_command",
       verify(R"({"host":"h","port":25.5,"secure":false,"auth_user":"","auth_password":""})"),
       "config", ""},
      {"verify_config_command",
       verify(R"({"host":"h","port":-1,"secure":false,"auth_user":"","auth_password":""})"),
       "config", ""},
      {"verify_config_command",
       verify(R"({"host":"h","port":65536,"secure":false,"auth_user":"","auth_password":""})"),
       "config", "invalid value: integer `65536`, expected u16"},
      {"verify_config_command",
       verify(R"({"host":"h","port":25,"secure":"true","auth_user":"","auth_password":""})"),
       "config", ""},
      {"verify_config_command",
       verify(R"({"host":"h","port":25,"secure":1,"auth_user":"","auth_password":""})"), "config",
       ""},
      {"verify_config_command",
       verify(R"({"Host":"h","port":25,"secure":true,"auth_user":"","auth_password":""})"),
       "config", "missing field `host`"},
      {"verify_config_command",
       verify(R"({"host":"h","port":25,"secure":true,"authUser":"","auth_password":""})"), "config",
       "missing field `auth_user`"},
      {"verify_config_command",
       verify(R"({"host":"h","port":25,"secure":true,"auth_user":null,"auth_password":""})"),
       "config", ""},
      {"verify_config_command",
       verify(
           R"({"host":"h","port":25,"secure":true,"auth_user":"","auth_password":"","oauth2_config":{"client_id":"a","client_secret":"b","refresh_token":"c"}})"),
       "config", "missing field `access_token`"},
      {"verify_config_command", verify(R"(["h",587,true,"",""])"), "config", ""},
      {"verify_config_command", verify(R"("h")"), "config", ""},
      {"verify_config_command", "{}", "config", ""},
      {"send_email_command", request_with(kConfig, kOptions, ""), "request",
       "missing field `attempt`"},
      {"send_email_command",
       request_with(kConfig,
                    R"({"from":"a@example.com","to":[],"subject":"s","attachments":[null]})"),
       "request", ""},
      {"send_email_command",
       request_with(kConfig, R"({"from":"a@example.com","to":["x",1],"subject":"s"})"), "request",
       ""},
      {"send_email_command", R"({"request":[]})", "request", ""},
      {"store_credentials_command", R"({"credentials":)" + std::string(kConfig) + "}", "key", ""},
      // An ill-typed password is named by its type alone.
      {"verify_config_command",
       verify(R"({"host":"h","port":25,"secure":true,"auth_user":"u","auth_password":73914562})"),
       "config", "invalid type: integer, expected a string"},
      {"store_credentials_command", R"({"key":"k","credentials":{"host":"h"}})", "credentials",
       "missing field `port`"},
      {"get_credentials_command", R"({"key":7})", "key", ""},
      {"delete_credentials_command", "{}", "key", ""},
  };
  for (const RejectCase& c : cases) {
    const platform::CallAnswer answer = call(c.command, c.args);
    ASSERT_FALSE(is_resolved(answer)) << c.args << " -> " << answer;
    const std::string prefix = "\"invalid args `" + c.key + "` for command `" + c.command + "`: ";
    EXPECT_TRUE(answer.json.starts_with(prefix)) << c.args << " -> " << answer.json;
    EXPECT_EQ(answer.json.find("73914562"), std::string::npos) << answer.json;
    if (!c.reason.empty()) {
      EXPECT_NE(answer.json.find(c.reason), std::string::npos) << c.args << " -> " << answer.json;
    }
  }
}

TEST_F(Commands, ASevenElementArrayIsASmtpConfig) {
  // Read as host, port, STARTTLS required, no login: then the connection to port 0 fails.
  EXPECT_EQ(call("verify_config_command", R"({"config":["127.0.0.1",0,true,"","",null,null]})"),
            resolved("false"));
}

TEST_F(Commands, FailuresBeforeTheConnectionAreAnsweredInTheRecord) {
  EXPECT_EQ(
      call("send_email_command", request_with(kConfig, kOptions)),
      resolved(
          R"({"success":false,"message_id":null,"error":"missing destination address, invalid envelope","response":null})"));
  EXPECT_EQ(
      call("send_email_command",
           request_with(kConfig,
                        R"({"from":"a@example.com","to":["b@example.com","nope"],"subject":"s"})")),
      resolved(
          R"({"success":false,"message_id":null,"error":"Missing domain or user","response":null})"));
}

TEST_F(Commands, AnUnreachableServerIsAConnectionError) {
  const auto answer = value_of(
      "send_email_command",
      request_with(
          R"({"host":"127.0.0.1","port":0,"secure":false,"auth_user":"u","auth_password":"hidden-pw"})",
          R"({"from":"a@example.com","to":["b@example.com"],"subject":"s"})"));
  ASSERT_TRUE(answer.find("error") && answer.find("error")->is_string());
  const std::string error = answer.find("error")->as_string();
  EXPECT_TRUE(error.starts_with("Connection error: ")) << error;
  EXPECT_EQ(error.find("hidden-pw"), std::string::npos);
}

TEST_F(Commands, AHostWithANulIsRefusedBeforeAnyLookup) {
  const auto answer = value_of(
      "send_email_command",
      request_with(
          R"({"host":"localhost\u0000.example.com","port":25,"secure":false,"auth_user":"","auth_password":""})",
          R"({"from":"a@example.com","to":["b@example.com"],"subject":"s"})"));
  EXPECT_EQ(text_of(answer, "error"), "Connection error: invalid host name");
}

TEST_F(Commands, ListingKeysIsAlwaysTheEmptyList) {
  EXPECT_EQ(call("list_credential_keys_command", "{}"), resolved("[]"));
  EXPECT_EQ(call("list_credential_keys_command", R"({"key":5,"anything":[1]})"), resolved("[]"));
}

TEST(CredentialEntry, NamesTheTargetAndKeepsTheLimits) {
  const auto office = mailer_credential_entry("office");
  ASSERT_TRUE(office);
  EXPECT_EQ(office->service, "velqo-mailer");
  EXPECT_EQ(office->target, "office.velqo-mailer");
  EXPECT_EQ(office->account, "office");
  EXPECT_NE(office->label.find("office"), std::string::npos);
  EXPECT_NE(office->label.find("velqo-mailer"), std::string::npos);
  EXPECT_LE(office->label.size(), 256u);

  const auto empty = mailer_credential_entry("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->target, ".velqo-mailer");
  EXPECT_EQ(empty->account, "");
  // The label names the key, so it bounds the key's length.
  EXPECT_TRUE(mailer_credential_entry(std::string(200, 'k')));
  EXPECT_FALSE(mailer_credential_entry(std::string(300, 'k')));
  EXPECT_FALSE(mailer_credential_entry(std::string("x.velqo-mailer\0y", 16)));
}

TEST(CredentialRecord, IsCompactJsonInDeclaredOrder) {
  StoredCredentials r{"k", "k", "smtp.example.com", 587, "ann", "p\"w\\\n", true, "10", "11"};
  EXPECT_EQ(
      credentials_json(r),
      R"({"id":"k","name":"k","host":"smtp.example.com","port":587,"username":"ann","password":"p\"w\\\n","secure":true,"created_at":"10","updated_at":"11"})");
  EXPECT_EQ(utf16_units("abc"), 3u);
  EXPECT_EQ(utf16_units("张三"), 2u);
  EXPECT_EQ(utf16_units("\xF0\x9F\x98\x80"), 2u);
}

}  // namespace
}  // namespace velqo::mail::test
