// get_page_metadata against the local server: what the four expressions take from a page, the
// icon inlined as a data URL (resolved against the page's URL), and failures in the record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_fixture.hpp"

namespace velqo::test {
namespace {

using core::json::Value;

constexpr std::string_view png = "data:image/png;base64,iVBORwD/";

class NetMetadata : public NetFixture {
 protected:
  Value metadata(const std::string& url) {
    return value_of("get_page_metadata",
                    R"({"url":)" + core::json::Writer().value(url).str() + "}");
  }
  static std::vector<std::string> words(const Value& v) {
    std::vector<std::string> out;
    for (const Value& w : v.find("keywords")->as_array()) out.push_back(w.as_string());
    return out;
  }
};

TEST_F(NetMetadata, TakesTitleDescriptionKeywordsAndTheIconOfAPage) {
  const std::string url = server_url("/page");
  const Value m = metadata(url);
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"title", "description", "keywords", "url",
                                                  "favicon", "error"}));
  EXPECT_EQ(text_of(m, "title"), "Velqo 测试");
  // Cut at the apostrophe.
  EXPECT_EQ(text_of(m, "description"), "A page");
  EXPECT_EQ(words(m), (std::vector<std::string>{"alpha,", "beta,", "gamma", "delta,epsilon"}));
  EXPECT_EQ(text_of(m, "url"), url);
  EXPECT_EQ(text_of(m, "favicon"), png);
  EXPECT_TRUE(m.find("error")->is_null());
}

TEST_F(NetMetadata, OnlyTheExactFormsMatchAndWithoutAnIconLinkTheSitesFaviconIsTaken) {
  const Value m = metadata(server_url("/page?v=shortcut&status=500"));
  EXPECT_TRUE(m.find("title")->is_null());
  EXPECT_TRUE(m.find("description")->is_null());
  EXPECT_TRUE(words(m).empty());
  // /favicon.ico answers 404 "no icon": its bytes all the same.
  EXPECT_EQ(text_of(m, "favicon"), "data:image/png;base64,bm8gaWNvbg==");
  EXPECT_TRUE(m.find("error")->is_null());
}

TEST_F(NetMetadata, IconLinksResolveAgainstThePageAsABrowserReadsThem) {
  struct Case {
    std::string path;
    std::string favicon;
  };
  // img/i.png under /sub/ is the server's 404 page, whose bytes come all the same.
  for (const Case& c :
       std::vector<Case>{{"/sub/page?v=relative", "data:image/png;base64,PGgxPk5vdCBGb3VuZDwvaDE+"},
                         {"/page?v=relative", std::string(png)},
                         {"/page?v=upper", std::string(png)}}) {
    EXPECT_EQ(text_of(metadata(server_url(c.path)), "favicon"), c.favicon) << c.path;
  }
}

TEST_F(NetMetadata, AnUnreachablePageAnswersTheErrorWithEveryOtherMemberNull) {
  const Value m = metadata(closed_url());
  for (const std::string key : {"title", "description", "keywords", "url", "favicon"})
    EXPECT_TRUE(m.find(key)->is_null()) << key;
  EXPECT_TRUE(text_of(m, "error").starts_with("Request failed: ")) << text_of(m, "error");
  EXPECT_EQ(call("get_page_metadata", "{}"),
            rejected("invalid args `url` for command `get_page_metadata`: command "
                     "get_page_metadata missing required key url"));
}

}  // namespace
}  // namespace velqo::test
