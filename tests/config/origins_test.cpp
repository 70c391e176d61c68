#include "config/origins.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "support/scoped_env.hpp"

namespace velqo::config {
namespace {

TEST(ConfigOrigins, WebOriginTable) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> origin;
  };
  const Case cases[] = {
      {"https://app.example.com", "https://app.example.com"},
      {"https://app.example.com/", "https://app.example.com"},
      {"HTTPS://App.Example.COM", "https://app.example.com"},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://localhost:80", "http://localhost"},
      {"https://localhost:443", "https://localhost"},
      {"http://localhost:443", "http://localhost:443"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://[::1]", "http://[::1]"},
      {"https://app.example.com/path", std::nullopt},
      {"https://app.example.com//", std::nullopt},
      {"https://app.example.com?x", std::nullopt},
      {"https://user@app.example.com", std::nullopt},
      {"https://app.example.com:0", std::nullopt},
      {"https://app.example.com:65536", std::nullopt},
      {"https://app.example.com:", std::nullopt},
      {"https://", std::nullopt},
      {"https://-bad.example", std::nullopt},
      {"https://a\"b", std::nullopt},
      {"ftp://app.example.com", std::nullopt},
      {"javascript://app.example.com", std::nullopt},
      {"velqo-app://localhost", std::nullopt},
      {"app.example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> origin = web_origin(c.text);
    EXPECT_EQ(origin.has_value(), c.origin.has_value()) << c.text;
    if (origin && c.origin) {
      EXPECT_EQ(*origin, *c.origin) << c.text;
    }
  }
}

TEST(ConfigOrigins, HostOfAnOrigin) {
  EXPECT_EQ(origin_host("https://app.velqo.ai"), "app.velqo.ai");
  EXPECT_EQ(origin_host("http://127.0.0.1:8123"), "127.0.0.1");
  EXPECT_EQ(origin_host("http://[::1]:9000"), "[::1]");
}

TEST(ConfigOrigins, DevelopmentOverrideOfTheHostedOrigin) {
  test::ScopedEnv env;
  const std::string built(build::hosted_origin);
  env.unset(std::string(dev_hosted_origin_variable));
  EXPECT_EQ(hosted_origin(), built);

  struct Case {
    const char* value;
    std::string in_development;
  };
  for (const Case& c :
       {Case{"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
        Case{"https://LOCALHOST:8443/", "https://localhost:8443"}, Case{"", built},
        Case{"javascript:alert(1)", built}, Case{"https://evil.test/\";alert(1);//", built}}) {
    env.set(std::string(dev_hosted_origin_variable), c.value);
    EXPECT_EQ(hosted_origin(), build::development ? c.in_development : built) << c.value;
  }
}

TEST(ConfigOrigins, DevelopmentOriginsOnlyInDevelopmentBuilds) {
  EXPECT_EQ(development_build(), build::development);
  const std::vector<std::string> origins = development_origins();
  if (build::development) {
    EXPECT_EQ(origins.size(), build::development_origins.size());
    for (const std::string& origin : origins) EXPECT_TRUE(web_origin(origin)) << origin;
  } else {
    EXPECT_TRUE(origins.empty());
  }
}

}  // namespace
}  // namespace velqo::config
