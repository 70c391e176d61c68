// The package information and its semantic-version parser.
#include "config/package_info.hpp"

#include <string>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "config/app_context.hpp"
#include "config/semantic_version.hpp"

namespace velqo::config {
namespace {

TEST(ConfigPackageInfo, NameVersionAndMaker) {
  const AppContext context = build_app_context();
  const PackageInfo& package = context.package;
  EXPECT_EQ(package.name, "Velqo");
  EXPECT_EQ(package.version, (SemanticVersion{.major = 1, .minor = 0, .patch = 5}));
  EXPECT_EQ(package.authors, build::maker_name);
  EXPECT_FALSE(package.authors.empty());
  EXPECT_EQ(package.description, "Velqo");
  EXPECT_EQ(package.build_name, "velqo");
}

TEST(ConfigSemanticVersion, ParsesTheStrictForm) {
  const struct {
    const char* text;
    SemanticVersion version;
  } cases[] = {
      {"1.0.5", {1, 0, 5, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.2.3-alpha", {1, 2, 3, "alpha", ""}},
      {"1.2.3-rc.1.x-y", {1, 2, 3, "rc.1.x-y", ""}},
      {"1.2.3-0", {1, 2, 3, "0", ""}},
      {"1.2.3-0a.01b", {1, 2, 3, "0a.01b", ""}},  // leading zeros are fine in alphanumerics
      {"1.2.3+build.007", {1, 2, 3, "", "build.007"}},
      {"1.2.3-beta+exp.sha-5114f85", {1, 2, 3, "beta", "exp.sha-5114f85"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_semantic_version(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.version) << c.text;
    EXPECT_EQ(to_string(*parsed), c.text);
  }
}

TEST(ConfigSemanticVersion, RefusesEverythingElse) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "it needs three numbers"},
      {"1.0", "it needs three numbers"},
      {"1.0.5.1", "it has more than three numbers"},
      {"v1.0.5", "the major number holds a character other than 0-9"},
      {" 1.0.5", "the major number holds a character other than 0-9"},
      {"1..5", "the minor number is missing"},
      {"01.0.5", "the major number has a leading zero"},
      {"1.00.5", "the minor number has a leading zero"},
      {"1.0.5 ", "the patch number holds a character other than 0-9"},
      {"18446744073709551616.0.0", "the major number is too large"},
      {"1.0.5-", "the pre-release part has an empty identifier"},
      {"1.0.5-a..b", "the pre-release part has an empty identifier"},
      {"1.0.5-01", "the pre-release part has a numeric identifier with a leading zero"},
      {"1.0.5-a_b", "the pre-release part holds a character other than 0-9, A-Z, a-z and -"},
      {"1.0.5+", "the build metadata has an empty identifier"},
      {"1.0.5+a+b", "the build metadata holds a character other than 0-9, A-Z, a-z and -"},
      {"1.0.5+ü", "the build metadata holds a character other than 0-9, A-Z, a-z and -"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_semantic_version(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(),
              "invalid semantic version \"" + std::string(c.text) + "\": " + c.reason);
  }
}

}  // namespace
}  // namespace velqo::config
