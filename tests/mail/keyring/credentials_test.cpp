// The credential commands against the Secret Service of a real gnome-keyring on a private bus
// (dbus-run-session), checked with secret-tool, the desktop's own client.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "../mail_fixture.hpp"
#include "core/json_write.hpp"
#include "core/process.hpp"
#include "mail/commands.hpp"
#include "support/peer.hpp"

namespace velqo::mail::test {
namespace {

// The bus and its keyring, once for the test program; the bus's address is this process's
// session bus from then on.
class KeyringSession {
 public:
  static KeyringSession& get() {
    static KeyringSession session;
    return session;
  }

 private:
  KeyringSession()
      : m_peer({"dbus-run-session", "--", "/bin/sh",
                std::string(VELQO_MAIL_PEERS_DIR) + "/keyring/keyring_session.sh",
                std::to_string(::getpid())}) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_peer.line().c_str(), 1);
  }
  velqo::test::Peer m_peer;
};

struct ToolOutput {
  bool ok;
  std::string out;
};

ToolOutput secret_tool(std::vector<std::string> args, std::string_view input = {}) {
  args.insert(args.begin(), "secret-tool");
  core::process::Options options;
  options.stdin_mode = core::process::Stdio::pipe;
  options.stdout_mode = core::process::Stdio::pipe;
  options.stderr_mode = core::process::Stdio::pipe;
  auto child = core::process::spawn(args, options);
  if (!child) {
    ADD_FAILURE() << "secret-tool did not start: " << child.error().text();
    return {false, {}};
  }
  // Small inputs fit the pipe's buffer, so writing before reading cannot block.
  for (std::string_view rest = input; !rest.empty();) {
    const ssize_t n = ::write(child->stdin_pipe().get(), rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  child->stdin_pipe().reset();
  auto output = child->wait_with_output();
  if (!output) {
    ADD_FAILURE() << output.error().message;
    return {false, {}};
  }
  return {output->status.success(), output->out + output->err};
}

class Credentials : public MailFixture {
 protected:
  Credentials() { KeyringSession::get(); }

  std::string store(std::string_view key, std::string_view config) {
    core::json::Writer w;
    w.begin_object().member("key", key).key("credentials").raw(config).end_object();
    return call("store_credentials_command", w.str()).json;
  }
  std::string get(std::string_view key) {
    return call("get_credentials_command", "{\"key\":" + core::json::quote(key) + "}").json;
  }
  std::string remove(std::string_view key) {
    return call("delete_credentials_command", "{\"key\":" + core::json::quote(key) + "}").json;
  }
};

constexpr std::string_view kOffice =
    R"({"host":"smtp.example.com","port":587,"secure":true,"auth_user":"ann@example.com","auth_password":"pa\"ss wörd","use_oauth2":true,"oauth2_config":{"client_id":"a","client_secret":"b","refresh_token":"c","access_token":"d"}})";

TEST_F(Credentials, StoreReadAndRemoveThroughTheSecretService) {
  const auto before = std::time(nullptr);
  ASSERT_EQ(store("office", kOffice), "true");
  const auto after = std::time(nullptr);
  EXPECT_EQ(
      get("office"),
      R"({"host":"smtp.example.com","port":587,"secure":true,"auth_user":"ann@example.com","auth_password":"pa\"ss wörd","use_oauth2":null,"oauth2_config":null})");

  // secret-tool finds the entry by its target and shows the record as stored.
  const ToolOutput secret = secret_tool({"lookup", "target", "office.velqo-mailer"});
  ASSERT_TRUE(secret.ok);
  const std::string prefix =
      R"({"id":"office","name":"office","host":"smtp.example.com","port":587,"username":"ann@example.com","password":"pa\"ss wörd","secure":true,"created_at":")";
  ASSERT_TRUE(secret.out.starts_with(prefix)) << secret.out;
  const std::string times = secret.out.substr(prefix.size());
  const auto created = std::stoll(times);
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  EXPECT_NE(times.find("\",\"updated_at\":\""), std::string::npos) << times;
  const ToolOutput attributes = secret_tool({"search", "--all", "target", "office.velqo-mailer"});
  EXPECT_NE(attributes.out.find("attribute.service = velqo-mailer"), std::string::npos)
      << attributes.out;
  EXPECT_NE(attributes.out.find("attribute.account = office"), std::string::npos);

  EXPECT_EQ(remove("office"), "true");
  EXPECT_EQ(remove("office"), "false");
  EXPECT_EQ(get("office"), "null");
  EXPECT_FALSE(secret_tool({"lookup", "target", "office.velqo-mailer"}).ok);
}

TEST_F(Credentials, StoringAgainReplacesTheEntry) {
  ASSERT_EQ(store("k", kOffice), "true");
  ASSERT_EQ(
      store(
          "k",
          R"({"host":"other.example.com","port":25,"secure":false,"auth_user":"","auth_password":""})"),
      "true");
  EXPECT_EQ(
      get("k"),
      R"({"host":"other.example.com","port":25,"secure":false,"auth_user":"","auth_password":"","use_oauth2":null,"oauth2_config":null})");
  const ToolOutput all = secret_tool({"search", "--all", "service", "velqo-mailer"});
  EXPECT_EQ(all.out.find("[/"), all.out.rfind("[/")) << "one entry only:\n" << all.out;
}

TEST_F(Credentials, KeysAreUsedAsGiven) {
  constexpr std::string_view kPlain =
      R"({"host":"h","port":1,"secure":false,"auth_user":"u","auth_password":"p"})";
  for (const std::string key : {"邮件设置", "", "with space.and.dots"}) {
    ASSERT_EQ(store(key, kPlain), "true") << key;
    EXPECT_NE(get(key), "null") << key;
    EXPECT_TRUE(secret_tool({"lookup", "target", key + ".velqo-mailer"}).ok) << key;
  }
  EXPECT_EQ(get("never stored"), "null");
  EXPECT_EQ(remove("never stored"), "false");
}

TEST_F(Credentials, LimitsAreKeptBeforeTheStoreIsCalled) {
  const std::string long_key(300, 'k');
  EXPECT_EQ(store(long_key, kOffice), "false");
  EXPECT_EQ(get(long_key), "null");
  EXPECT_EQ(remove(long_key), "false");

  // A secret beyond 1,280 UTF-16 units is not written, and the earlier entry stays.
  ASSERT_EQ(store("big", kOffice), "true");
  const std::string huge =
      R"({"host":"h","port":1,"secure":false,"auth_user":"u","auth_password":")" +
      std::string(1300, 'p') + "\"}";
  EXPECT_EQ(store("big", huge), "false");
  EXPECT_NE(get("big").find("smtp.example.com"), std::string::npos);
}

TEST_F(Credentials, EntriesOfOtherProgramsThatAreNotRecordsReadAsNull) {
  const auto put = [](std::string_view key, std::string_view secret) {
    ASSERT_TRUE(secret_tool({"store", "--label=other", "service", "velqo-mailer", "target",
                             std::string(key) + ".velqo-mailer", "account", std::string(key)},
                            secret)
                    .ok);
  };
  put("nocreated",
      R"({"id":"x","name":"x","host":"h","port":1,"username":"u","password":"p","secure":false,"updated_at":"1"})");
  put("bigport",
      R"({"id":"x","name":"x","host":"h","port":70000,"username":"u","password":"p","secure":false,"created_at":"1","updated_at":"1"})");
  put("twice",
      R"({"id":"x","id":"y","name":"x","host":"h","port":1,"username":"u","password":"p","secure":false,"created_at":"1","updated_at":"1"})");
  put("trailing",
      R"({"id":"x","name":"x","host":"h","port":1,"username":"u","password":"p","secure":false,"created_at":"1","updated_at":"1"} x)");
  put("array", R"(  ["x","x","h",2,"u","p",true,"1","1"]  )");
  put("extra",
      R"({"port":3,"id":"x","name":"x","host":"h","username":"u","password":"p","secure":false,"created_at":"1","updated_at":"1","more":[1]})");
  for (const std::string key : {"nocreated", "bigport", "twice", "trailing"})
    EXPECT_EQ(get(key), "null") << key;
  EXPECT_EQ(
      get("array"),
      R"({"host":"h","port":2,"secure":true,"auth_user":"u","auth_password":"p","use_oauth2":null,"oauth2_config":null})");
  EXPECT_NE(get("extra"), "null");
  // A damaged entry is still removed.
  EXPECT_EQ(remove("nocreated"), "true");
}

TEST_F(Credentials, ALockedKeyringAnswersInsteadOfHanging) {
  ASSERT_EQ(store("office", kOffice), "true");
  // Locked through the Secret Service itself; unlocking would need a prompt nobody answers.
  auto lock = core::process::spawn(
      {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
       "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
       "['/org/freedesktop/secrets/collection/login']"});
  ASSERT_TRUE(lock);
  ASSERT_TRUE(lock->wait()->success());
  const auto store = platform::secret_service_store(std::chrono::seconds(3));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get_credentials_command(*store, "office"), "null");
  EXPECT_EQ(store_credentials_command(*store, "office", SmtpConfig{}), "false");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

}  // namespace
}  // namespace velqo::mail::test
