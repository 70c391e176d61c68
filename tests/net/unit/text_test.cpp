// The network commands' text pieces alone: encoding labels, the charset of a media type, body
// decoding, keyword words, methods, reason phrases and the response header map.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/fetch.hpp"
#include "net/text.hpp"

namespace velqo::net {
namespace {

using namespace std::string_literals;

TEST(NetText, LabelsNameTheirEncodingAfterTrimmingAndLowerCasing) {
  struct Case {
    std::string label;
    std::optional<std::string_view> encoding;
  };
  for (const Case& c : std::vector<Case>{{"latin1", "windows-1252"},
                                         {"ISO-8859-1", "windows-1252"},
                                         {" \tUTF8\n", "UTF-8"},
                                         {"x-sjis", "Shift_JIS"},
                                         {"gb2312", "GBK"},
                                         {"ks_c_5601-1987", "EUC-KR"},
                                         {"utf-16", "UTF-16LE"},
                                         {"iso-2022-kr", "replacement"},
                                         {"iso-8859-8-i", "ISO-8859-8-I"},
                                         {"utf-7", std::nullopt},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
  }
}

TEST(NetText, TheCharsetComesFromAMediaTypeOnly) {
  struct Case {
    std::string content_type;
    std::optional<std::string> charset;
  };
  for (const Case& c : std::vector<Case>{{"text/html; charset=GBK", "GBK"},
                                         {R"(text/plain;charset="utf-8")", "utf-8"},
                                         {"text/plain; foo=bar; CHARSET=latin1", "latin1"},
                                         {"text/plain; charset=", std::nullopt},
                                         {"text/plain", std::nullopt},
                                         {"charset=utf-8", std::nullopt},
                                         {"text /plain; charset=utf-8", std::nullopt}}) {
    EXPECT_EQ(charset_of(c.content_type), c.charset) << c.content_type;
  }
}

TEST(NetText, BodiesDecodeByCharsetWithTheByteOrderMarkFirst) {
  struct Case {
    std::string bytes;
    std::optional<std::string> content_type;
    std::string text;
  };
  for (const Case& c :
       std::vector<Case>{{"\xc4\xe3\xba\xc3", "text/plain; charset=gbk", "你好"},
                         {"\x82\xa0", "text/plain; charset=shift_jis", "あ"},
                         {"caf\xe9", "text/plain; charset=iso-8859-1", "café"},
                         {"caf\xe9", "text/plain; charset=no-such-thing", "caf\uFFFD"},
                         {"caf\xe9", std::nullopt, "caf\uFFFD"},
                         {"\xff\xfe\x41\x00\x42\x00"s, "text/plain; charset=utf-8", "AB"},
                         {"\xfe\xff\x00\x41"s, std::nullopt, "A"},
                         {"\xef\xbb\xbfok", "text/plain; charset=windows-1252", "ok"},
                         {"anything", "text/plain; charset=hz-gb-2312", "\uFFFD"},
                         {"", "text/plain; charset=hz-gb-2312", ""},
                         {"a\x80", "text/plain; charset=x-user-defined", "a\uF780"},
                         {"\xaa\xa4\xe9\xfe", "text/plain; charset=iso-8859-16", "Ș€éț"}}) {
    EXPECT_EQ(decode_body(c.bytes, c.content_type), c.text) << c.bytes;
  }
}

TEST(NetText, KeywordsAreTheRunsBetweenUnicodeWhiteSpace) {
  EXPECT_EQ(collect_keywords("alpha, beta, gamma"),
            (std::vector<std::string>{"alpha,", "beta,", "gamma"}));
  EXPECT_EQ(collect_keywords("a,b;c"), std::vector<std::string>{"a,b;c"});
  EXPECT_EQ(collect_keywords(" \t\n\v\f\r"), std::vector<std::string>{});
  EXPECT_EQ(collect_keywords("x\u0085y\u00a0z\u1680w\u2000v\u200au\u2028t\u2029s\u202fr\u205fq"
                             "\u3000p"),
            (std::vector<std::string>{"x", "y", "z", "w", "v", "u", "t", "s", "r", "q", "p"}));
  // Zero-width space is no white space.
  EXPECT_EQ(collect_keywords("a\u200bb"), std::vector<std::string>{"a\u200bb"});
}

TEST(NetFetchPieces, MethodsPhrasesAndHeaders) {
  EXPECT_EQ(effective_method(std::nullopt), "GET");
  EXPECT_EQ(effective_method("pAtCh"), "PATCH");
  EXPECT_EQ(effective_method("connect"), "GET");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(reason_phrase(103), std::nullopt);
  EXPECT_EQ(reason_phrase_or_unknown(425), "Unknown");
  EXPECT_EQ(collect_response_headers({{"Set-Cookie", "a=1"},
                                      {"X-Raw", "caf\xc3\xa9"},
                                      {"set-cookie", "b=2"},
                                      {"X-Del", "a\x7f"}}),
            (HeaderMap{{"set-cookie", "b=2"}, {"x-raw", ""}, {"x-del", ""}}));

  // Redirect limits: N lets N - 1 through; not following answers the redirect itself.
  struct Case {
    std::string options;
    std::uint32_t max;
    core::http::TooManyRedirects too_many;
  };
  using enum core::http::TooManyRedirects;
  for (const Case& c : std::vector<Case>{{"{}", 4, fail},
                                         {R"({"max_redirects":1})", 0, fail},
                                         {R"({"max_redirects":0})", 0, fail},
                                         {R"({"follow_redirects":false})", 0, respond}}) {
    auto options = core::json::read_json_body<FetchOptions>(c.options);
    ASSERT_TRUE(options) << options.error();
    const core::http::Request r = build_fetch_request("http://x/", {}, *options, {});
    EXPECT_EQ(r.max_redirects, c.max) << c.options;
    EXPECT_EQ(r.too_many, c.too_many) << c.options;
  }
}

}  // namespace
}  // namespace velqo::net
