#include "config/admission.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "config/origins.hpp"
#include "support/scoped_env.hpp"

namespace velqo::config {
namespace {

enum class Build { development, release };
enum class Frame { top, sub };

struct AdmissionCase {
  std::string_view label;
  std::string_view origin;
  Frame frame;
  Build build;
  bool admitted;
};

TrustedOrigins origins_of(Build build) {
  TrustedOrigins trusted{.local = "velqo-app://localhost", .hosted = "https://app.example.com"};
  if (build == Build::development) {
    trusted.development = {"http://localhost:1420", "http://127.0.0.1:1420"};
  }
  return trusted;
}

TEST(ConfigAdmission, OwnCommandsTable) {
  constexpr auto dev = Build::development;
  constexpr auto rel = Build::release;
  constexpr auto top = Frame::top;
  constexpr auto sub = Frame::sub;
  const AdmissionCase cases[] = {
      // Windows.
      {"main", "velqo-app://localhost", top, rel, true},
      {"splashscreen", "velqo-app://localhost", top, rel, true},
      {"other", "velqo-app://localhost", top, rel, false},
      {"Main", "velqo-app://localhost", top, rel, false},
      {"", "velqo-app://localhost", top, rel, false},
      // Origins.
      {"main", "https://app.example.com", top, rel, true},
      {"splashscreen", "https://app.example.com", top, dev, true},
      {"main", "https://APP.example.com:443", top, rel, true},
      {"main", "http://app.example.com", top, rel, false},
      {"main", "https://app.example.com:8443", top, rel, false},
      {"main", "https://app.example.com.evil.test", top, rel, false},
      {"main", "https://evil.test", top, rel, false},
      {"main", "https://app.example.com/", top, rel, false},
      {"main", "https://app.example.com/chat", top, rel, false},
      {"main", "velqo-app://other", top, rel, false},
      {"main", "asset://localhost", top, rel, false},
      {"main", "null", top, rel, false},
      {"main", "", top, rel, false},
      // Development origins count in development builds only.
      {"main", "http://localhost:1420", top, dev, true},
      {"splashscreen", "http://127.0.0.1:1420", top, dev, true},
      {"main", "http://localhost:1420", top, rel, false},
      {"main", "http://127.0.0.1:1420", top, rel, false},
      {"other", "http://localhost:1420", top, dev, false},
      {"main", "http://localhost:1421", top, dev, false},
      // Sub-frames never.
      {"main", "velqo-app://localhost", sub, rel, false},
      {"main", "https://app.example.com", sub, rel, false},
      {"splashscreen", "http://localhost:1420", sub, dev, false},
  };
  for (const AdmissionCase& c : cases) {
    EXPECT_EQ(admits_own_command(c.label, c.origin, c.frame == Frame::top,
                                 AdmittedOrigins(origins_of(c.build))),
              c.admitted)
        << c.label << " " << c.origin << (c.frame == Frame::top ? " top" : " sub")
        << (c.build == Build::development ? " dev" : " release");
  }
}

TEST(ConfigAdmission, ThisBuildsOrigins) {
  test::ScopedEnv env;
  env.unset(std::string(dev_hosted_origin_variable));
  const TrustedOrigins trusted = trusted_origins();
  EXPECT_EQ(trusted.local, "velqo-app://localhost");
  EXPECT_EQ(trusted.hosted, build::hosted_origin);
  EXPECT_EQ(trusted.development.size(), build::development ? build::development_origins.size() : 0);

  EXPECT_TRUE(admits_own_command("main", "velqo-app://localhost", true));
  EXPECT_TRUE(admits_own_command("splashscreen", build::hosted_origin, true));
  EXPECT_FALSE(admits_own_command("main", build::hosted_origin, false));
  EXPECT_FALSE(admits_own_command("main", "https://evil.test", true));
  for (std::string_view dev : build::development_origins) {
    EXPECT_EQ(admits_own_command("main", dev, true), build::development) << dev;
  }

  // The development override of the hosted origin moves the trust with it.
  env.set(std::string(dev_hosted_origin_variable), "http://127.0.0.1:8123");
  EXPECT_EQ(admits_own_command("main", "http://127.0.0.1:8123", true), build::development);
  EXPECT_EQ(admits_own_command("main", build::hosted_origin, true), !build::development);
}

}  // namespace
}  // namespace velqo::config
