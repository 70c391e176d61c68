#include "config/url_pattern.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/url.hpp"

namespace velqo::config {
namespace {

TEST(ConfigUrl, ParseTable) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> href;
  };
  const Case cases[] = {
      // Scheme and host are lower-cased, default ports dropped, dot segments applied.
      {"HTTP://LOCALHOST:80/a/./b/../c", "http://localhost/a/c"},
      {"https://app.velqo.ai:443", "https://app.velqo.ai/"},
      {"http://127.0.0.1:3000/chat?x=1#top", "http://127.0.0.1:3000/chat?x=1#top"},
      {"  http://example.test/\n ", "http://example.test/"},
      {"http://exa\tmple.test/", "http://example.test/"},
      {"http://h:/", "http://h/"},
      {"http://h:0080/", "http://h/"},
      // Every spelling of an IPv4 address is the dotted one.
      {"http://0x7f.1:3000/", "http://127.0.0.1:3000/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://127.1./", "http://127.0.0.1/"},
      {"http://256.0.0.1/", std::nullopt},
      {"http://1.2.3.4.5/", std::nullopt},
      {"http://foo.0x/", std::nullopt},
      // IPv6 in its compressed form.
      {"http://[0:0:0:0:0:0:0:1]:3000/", "http://[::1]:3000/"},
      {"http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[::1/", std::nullopt},
      {"http://[::1::2]/", std::nullopt},
      // Backslashes are slashes in special URLs, so the host ends there.
      {"http:\\\\evil.test\\.velqo.ai", "http://evil.test/.velqo.ai"},
      {"https:app.velqo.ai/x", "https://app.velqo.ai/x"},
      // Characters no host may hold, also when escaped.
      {"https://evil.test%2F.velqo.ai/", std::nullopt},
      {"http://a b/", std::nullopt},
      {"http://a%00b/", std::nullopt},
      {"http://a<b/", std::nullopt},
      // Percent-escapes are decoded in hosts only.
      {"http://EX%41MPLE.test/%41", "http://example.test/%41"},
      {"http://example.test/a b\"c", "http://example.test/a%20b%22c"},
      {"http://example.test/?a b'c", "http://example.test/?a%20b%27c"},
      // Non-ASCII names in their ASCII form.
      {"https://m\xC3\xBCnchen.example/", "https://xn--mnchen-3ya.example/"},
      {"https://xn--a.example/", std::nullopt},
      // User info, and the last "@" ending it.
      {"https://user:pw@a.velqo.ai/", "https://user:pw@a.velqo.ai/"},
      {"https://a@b@c.test/", "https://a%40b@c.test/"},
      {"https://user@/", std::nullopt},
      {"http://:80/", std::nullopt},
      {"http://h:65536/", std::nullopt},
      {"http://h:8a/", std::nullopt},
      {"http://", std::nullopt},
      // Other schemes.
      {"mailto:Someone@Example.com?subject=hi", "mailto:Someone@Example.com?subject=hi"},
      {"TEL:+1-555", "tel:+1-555"},
      {"velqo-app://localhost/index.html", "velqo-app://localhost/index.html"},
      {"velqo-app://localhost", "velqo-app://localhost"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"file://localhost/etc/passwd", "file:///etc/passwd"},
      {"file:///a/../../etc", "file:///etc"},
      {"file:///C|/x", "file:///C:/x"},
      {"file:///C:/../..", "file:///C:/"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"about:blank", "about:blank"},
      {"not a url", std::nullopt},
      {"/relative/path", std::nullopt},
      {"1http://x/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Url> url = Url::parse(c.text);
    ASSERT_EQ(url.has_value(), c.href.has_value()) << c.text;
    if (url) {
      EXPECT_EQ(url->href(), *c.href) << c.text;
    }
  }
}

TEST(ConfigUrl, Components) {
  const std::optional<Url> url = Url::parse("https://u:p@Api.Velqo.AI:8443/a/b?q=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->special());
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p");
  EXPECT_EQ(url->host(), "api.velqo.ai");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "f");

  const std::optional<Url> mail = Url::parse("mailto:a@b.example");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->special());
  EXPECT_FALSE(mail->host());
  EXPECT_EQ(mail->path(), "a@b.example");
  EXPECT_FALSE(mail->query());

  // "?" and "#" with nothing after them are present but empty.
  const std::optional<Url> bare = Url::parse("http://h/?#");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->query(), "");
  EXPECT_EQ(bare->fragment(), "");
}

TEST(ConfigUrlPattern, RefusesSyntaxItDoesNotSupport) {
  for (std::string_view text : {
           "no scheme",
           "https://",
           "https:app.velqo.ai",
           "http://127.0.0.1:3000/:id",
           "https://example.com/(a|b)",
           "https://{a,b}.example.com",
           "https://example.com/a+",
           "https://example.com/*?",
           "https://example.com/a\\b",
           "https://user@example.com/*",
           "https://exa mple.com",
           "https://example.com:http",
           "https://example.com:70000",
           "https://example.com/a/../b",
           "https://[::1*]/",
           "1https://example.com",
       }) {
    const auto pattern = UrlPattern::parse(text);
    EXPECT_FALSE(pattern) << text;
    if (!pattern) {
      EXPECT_TRUE(pattern.error().starts_with("invalid URL pattern `" + std::string(text) + "`: "))
          << pattern.error();
    }
  }
}

TEST(ConfigUrlPattern, MatchTable) {
  struct Case {
    std::string_view pattern;
    std::string_view url;
    bool matches;
  };
  const Case cases[] = {
      // An origin and "/*": every page of that origin, whatever its query and fragment.
      {"http://127.0.0.1:3000/*", "http://127.0.0.1:3000/", true},
      {"http://127.0.0.1:3000/*", "http://127.0.0.1:3000", true},
      {"http://127.0.0.1:3000/*", "http://127.0.0.1:3000/chat/1?x=1#y", true},
      {"http://127.0.0.1:3000/*", "http://0x7f.0.0.1:3000/", true},
      {"http://127.0.0.1:3000/*", "http://localhost:3000/", false},
      {"http://127.0.0.1:3000/*", "http://127.0.0.1:3001/", false},
      {"http://127.0.0.1:3000/*", "http://127.0.0.1/", false},
      {"http://127.0.0.1:3000/*", "https://127.0.0.1:3000/", false},
      {"http://127.0.0.1:3000/*", "http://127.0.0.2:3000/", false},
      {"https://app.velqo.ai/*", "https://app.velqo.ai:443/x", true},
      {"https://app.velqo.ai/*", "https://APP.velqo.ai/x", true},
      {"https://app.velqo.ai/*", "https://app.velqo.ai:8443/x", false},
      {"https://app.velqo.ai/*", "https://app.velqo.ai.evil.test/", false},
      {"https://app.velqo.ai/*", "https://evil.test/app.velqo.ai/", false},
      {"https://app.velqo.ai/*", "http://app.velqo.ai/", false},
      // A port of "*": every port, the default one included.
      {"http://127.0.0.1:*/*", "http://127.0.0.1:8080/v1/chat", true},
      {"http://127.0.0.1:*/*", "http://127.0.0.1/", true},
      {"http://127.0.0.1:*/*", "http://127.1:9/", true},
      {"http://127.0.0.1:*/*", "https://127.0.0.1:8080/", false},
      {"http://127.0.0.1:*/*", "http://localhost:8080/", false},
      {"http://127.0.0.1:*/*", "http://[::1]:8080/", false},
      // "*" in a host matches dots too, but the literal part must be there.
      {"https://*.velqo.ai", "https://api.velqo.ai/v1/models?x=1#y", true},
      {"https://*.velqo.ai", "https://a.b.velqo.ai/", true},
      {"https://*.velqo.ai", "https://API.Velqo.AI/", true},
      {"https://*.velqo.ai", "https://velqo.ai/", false},
      {"https://*.velqo.ai", "http://api.velqo.ai/", false},
      {"https://*.velqo.ai", "https://api.velqo.ai:8443/", false},
      {"https://*.velqo.ai", "https://api.velqo.ai.evil.test/", false},
      {"https://*.velqo.ai", "https://evil.test/.velqo.ai", false},
      {"https://*.velqo.ai", "https://evil.test#.velqo.ai", false},
      {"https://*.velqo.ai", "https://evil.test?.velqo.ai", false},
      {"https://*.velqo.ai", "https://evil.test\\.velqo.ai", false},
      {"https://*.velqo.ai", "https://evilvelqo.ai/", false},
      // Schemes without an authority.
      {"mailto:*", "mailto:someone@example.com", true},
      {"mailto:*", "MAILTO:x", true},
      {"mailto:*", "tel:123", false},
      {"tel:*", "tel:+1-555-0100", true},
      {"http://*", "http://example.com/a?b#c", true},
      {"http://*", "http://example.com:8080/", false},
      {"http://*", "https://example.com/", false},
      {"https://*", "https://example.com", true},
      {"https://*", "file:///etc/passwd", false},
      {"https://*", "javascript:alert(1)", false},
      // Path, query and fragment given literally.
      {"https://h.test/a/*", "https://h.test/a/b/c", true},
      {"https://h.test/a/*", "https://h.test/ab", false},
      {"https://h.test/a/*", "https://h.test/b/../a/x", true},
      {"https://h.test/a?x=*", "https://h.test/a?x=1", true},
      {"https://h.test/a?x=*", "https://h.test/a?y=1", false},
      {"https://h.test/a?x=*", "https://h.test/a?x=1#frag", true},
      {"https://h.test/a#top", "https://h.test/a#top", true},
      {"https://h.test/a#top", "https://h.test/a?q#top", false},
      {"https://h.test?q", "https://h.test/?q", true},
      {"https://h.test?q", "https://h.test/x?q", false},
      // Not a URL at all.
      {"https://*", "not a url", false},
  };
  for (const Case& c : cases) {
    const auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->matches(c.url), c.matches) << c.pattern << " against " << c.url;
  }
}

}  // namespace
}  // namespace velqo::config
