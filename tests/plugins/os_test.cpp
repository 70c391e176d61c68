// The operating-system commands: fixed answers for this platform, the distribution's version,
// and the locale as a BCP-47 tag from the environment.
#include "plugins/os.hpp"

#include <sys/utsname.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "platform/os_info.hpp"
#include "plugin_fixture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::plugins {
namespace {

using test::PluginFixture;

class OsCommands : public PluginFixture {};

TEST_F(OsCommands, AnswerForLinux) {
  EXPECT_EQ(call("plugin:os|platform", "{}"), resolved("\"linux\""));
  EXPECT_EQ(call("plugin:os|family", "{}"), resolved("\"unix\""));
  EXPECT_EQ(call("plugin:os|os_type", "{}"), resolved("\"linux\""));
  EXPECT_EQ(call("plugin:os|exe_extension", "{}"), resolved("\"\""));
#if defined(__x86_64__)
  EXPECT_EQ(call("plugin:os|arch", "{}"), resolved("\"x86_64\""));
#endif
}

TEST_F(OsCommands, VersionIsTheDistributionsElseTheKernels) {
  std::string expected;
  if (auto version = platform::os_version()) {
    expected = platform::os_version_text(version);
  } else {
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    expected = names.release;
  }
  EXPECT_EQ(call("plugin:os|version", "{}", "splashscreen"), resolved(core::json::quote(expected)));
}

TEST_F(OsCommands, LocaleComesFromTheEnvironment) {
  test::ScopedEnv env;
  env.unset("LC_ALL");
  env.unset("LC_MESSAGES");
  env.set("LANG", "fr_CA.UTF-8");
  EXPECT_EQ(call("plugin:os|locale", "{}"), resolved("\"fr-CA\""));
  env.set("LC_ALL", "C.UTF-8");
  EXPECT_EQ(call("plugin:os|locale", "{}"), resolved("null"));
}

TEST(OsLocale, PosixNamesBecomeTags) {
  using std::nullopt;
  const struct {
    std::optional<std::string_view> lc_all, lc_messages, lang;
    std::optional<std::string> tag;
  } cases[] = {
      {nullopt, nullopt, "en_US.UTF-8", "en-US"},
      {nullopt, nullopt, "de_DE@euro", "de-DE"},
      {nullopt, nullopt, "sr_RS.UTF-8@latin", "sr-RS"},
      {nullopt, nullopt, "pt", "pt"},
      {nullopt, nullopt, "es_419.UTF-8", "es-419"},
      {nullopt, nullopt, "EN_gb", "en-GB"},
      {"ja_JP.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "ja-JP"},  // LC_ALL first
      {"", "de_DE.UTF-8", "en_US.UTF-8", "de-DE"},             // an empty one is skipped
      {nullopt, nullopt, "C", nullopt},
      {nullopt, nullopt, "POSIX", nullopt},
      {"C.UTF-8", nullopt, "en_US.UTF-8", nullopt},  // LC_ALL decides, even for C
      {nullopt, nullopt, "e_US", nullopt},
      {nullopt, nullopt, "en_USA", nullopt},
      {nullopt, nullopt, "en-US", nullopt},
      {nullopt, nullopt, nullopt, nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::locale_from(c.lc_all, c.lc_messages, c.lang), c.tag)
        << c.lc_all.value_or("-") << " " << c.lc_messages.value_or("-") << " "
        << c.lang.value_or("-");
  }
}

}  // namespace
}  // namespace velqo::plugins
