#include "config/embedded_assets.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "config/origins.hpp"
#include "config/security_policy.hpp"

namespace velqo::config {
namespace {

using Directives = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Splits a policy header the way a browser reads it.
Directives parse_policy(std::string_view header) {
  Directives out;
  std::size_t at = 0;
  while (at <= header.size()) {
    std::size_t end = header.find("; ", at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view directive = header.substr(at, end - at);
    std::vector<std::string> tokens;
    std::size_t t = 0;
    while (t <= directive.size()) {
      std::size_t space = directive.find(' ', t);
      if (space == std::string_view::npos) space = directive.size();
      tokens.emplace_back(directive.substr(t, space - t));
      t = space + 1;
    }
    std::string name = tokens.front();
    tokens.erase(tokens.begin());
    out.emplace_back(std::move(name), std::move(tokens));
    at = end + 2;
  }
  return out;
}

const std::vector<std::string>& sources_of(const Directives& directives, std::string_view name) {
  auto it = std::ranges::find(directives, name, &Directives::value_type::first);
  if (it == directives.end()) throw std::runtime_error("no directive " + std::string(name));
  return it->second;
}

// The one inline script of the loader page, cut out of the served text.
std::string_view inline_script(std::string_view page) {
  const std::size_t open = page.find("<script>");
  const std::size_t close = page.find("</script>");
  if (open == std::string_view::npos || close == std::string_view::npos) return {};
  EXPECT_EQ(page.find("<script", open + 1), std::string_view::npos) << "more than one script";
  return page.substr(open + 8, close - open - 8);
}

std::string sha256_hash_source(std::string_view text) {
  unsigned char digest[32];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr), 1);
  unsigned char base64[45];
  EVP_EncodeBlock(base64, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64)) + "'";
}

std::string style_nonce(std::string_view page) {
  constexpr std::string_view marker = "<style nonce=\"";
  const std::size_t at = page.find(marker);
  if (at == std::string_view::npos) return {};
  const std::size_t begin = at + marker.size();
  return std::string(page.substr(begin, page.find('"', begin) - begin));
}

bool is_u64_decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() &&
         (text == "0" || text.front() != '0');
}

class ConfigAssets : public testing::Test {
 protected:
  const std::string m_hosted{build::hosted_origin};
  const EmbeddedAssetTable m_table{security_policy(m_hosted), m_hosted};
};

TEST_F(ConfigAssets, LookupAndFallback) {
  struct Case {
    std::string_view request;
    std::string_view key;
  };
  const Case cases[] = {
      {"/splash.html", "/index.html"},
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/%69ndex", "/index.html"},
      {"/assets/images/loading.gif", "/assets/images/loading.gif"},
      {"/assets/images/loading.gif/", "/assets/images/loading.gif"},
      {"/assets/images/loading%2Egif", "/assets/images/loading.gif"},
      {"/assets%2Fimages%2fmdi_close.svg", "/assets/images/mdi_close.svg"},
      {"assets/images/mdi_close.svg", "/assets/images/mdi_close.svg"},
      // Only one trailing "/" is dropped.
      {"/assets/images/loading.gif//", "/index.html"},
      {"/assets/images/", "/index.html"},
      {"/assets/images/mdi_close", "/index.html"},
      {"/no/such/file.png", "/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const Case& c : cases) {
    const std::optional<ServedAsset> served = m_table.serve(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
  }
}

TEST(ConfigAssetsFixture, CandidateOrderAndUndecodableEntries) {
  // Bodies borrowed from the real table; "broken" and "short" cannot be decompressed.
  const ServedAsset real_index =
      *EmbeddedAssetTable(SecurityPolicy{}, build::hosted_origin).serve("/index.html");
  const auto real = packed::assets();
  auto find = [&](std::string_view key) {
    return *std::ranges::find(real, key, &packed::Asset::key);
  };
  const packed::Asset index = find("/index.html");
  const packed::Asset svg = find("/assets/images/mdi_close.svg");
  static constexpr std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  const std::array<packed::Asset, 5> assets = {{
      {"/index.html", index.data, index.plain_size},
      {"/docs.html", svg.data, svg.plain_size},
      {"/docs/index.html", svg.data, svg.plain_size},
      {"/broken.html", garbage, 40},
      {"/short.html", svg.data, svg.plain_size - 1},
  }};
  const EmbeddedAssetTable table(assets, {}, {}, SecurityPolicy{}, build::hosted_origin,
                                 build::hosted_origin);
  struct Case {
    std::string_view request;
    std::string_view key;
  };
  for (const Case& c : {Case{"/docs", "/docs.html"}, Case{"/docs/", "/docs.html"},
                        Case{"/docs/index", "/docs/index.html"}, Case{"/broken", "/index.html"},
                        Case{"/broken.html", "/index.html"}, Case{"/short", "/index.html"}}) {
    const std::optional<ServedAsset> served = table.serve(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
  }
  EXPECT_EQ(table.serve("/broken")->body, real_index.body);

  // Without a page that decompresses there is nothing to answer with.
  const std::array<packed::Asset, 1> only_broken = {{{"/index.html", garbage, 40}}};
  const EmbeddedAssetTable empty(only_broken, {}, {}, SecurityPolicy{}, build::hosted_origin,
                                 build::hosted_origin);
  EXPECT_FALSE(empty.serve("/"));
}

TEST_F(ConfigAssets, TypesAndPolicyHeaderOnlyForPages) {
  struct Case {
    std::string_view request;
    std::string_view mime;
    bool has_policy;
  };
  for (const Case& c : {Case{"/index.html", "text/html", true},
                        Case{"/assets/images/loading.gif", "image/gif", false},
                        Case{"/assets/images/mdi_close.svg", "image/svg+xml", false}}) {
    const std::optional<ServedAsset> served = m_table.serve(c.request);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->mime_type, c.mime) << c.request;
    EXPECT_EQ(served->csp.has_value(), c.has_policy) << c.request;
  }
}

TEST_F(ConfigAssets, ServedPolicyListsTheNineDirectivesInOrderWithHashAndNonce) {
  const ServedAsset page = *m_table.serve("/splash.html");
  ASSERT_TRUE(page.csp);
  const Directives directives = parse_policy(*page.csp);
  const std::string& h = m_hosted;
  const std::string script_hash = sha256_hash_source(inline_script(page.body));
  const std::string nonce = style_nonce(page.body);
  ASSERT_TRUE(is_u64_decimal(nonce)) << nonce;

  const Directives expected = {
      {"img-src",
       {"'self'", h, "data:", "asset:", "asset://*", "blob:", "asset://localhost", "https://*"}},
      {"style-src",
       {"'self'", h, "'unsafe-inline'", "blob:", "asset:", "asset://localhost",
        "'nonce-" + nonce + "'"}},
      {"script-src",
       {"'self'", h, "'unsafe-eval'", "'unsafe-inline'", "blob:", "asset:", "asset://localhost",
        script_hash}},
      {"connect-src",
       {"'self'", h, "http://127.0.0.1:3000", "blob:", "data:", "asset:", "asset://*",
        "asset://localhost", "ipc:", "ipc://localhost", "velqo:"}},
      {"default-src",
       {"'self'", h, "http://127.0.0.1:3000", "'unsafe-inline'", "blob:", "data:",
        "customprotocol:", "asset:", "asset://localhost", "ipc:", "ipc://localhost", "velqo:"}},
      {"child-src", {"'self'", h, "blob:", "data:", "about:"}},
      {"object-src", {"'self'", h, "asset:", "asset://*"}},
      {"font-src", {"'self'", h, "blob:", "data:", "asset:", "asset://localhost", "velqo-app:"}},
      {"frame-src", {"'self'", h, "blob:", "data:", "about:", "asset:", "asset://localhost"}},
  };
  // The directives form a map: compare them by name.
  ASSERT_EQ(directives.size(), expected.size()) << *page.csp;
  for (const auto& [name, tokens] : expected) {
    EXPECT_EQ(sources_of(directives, name), tokens) << name;
  }
  // The build's hash is the one the page's script really has.
  ASSERT_EQ(m_table.page_csp_hashes("/index.html").size(), 1u);
  EXPECT_EQ(m_table.page_csp_hashes("/index.html")[0].text, script_hash);
  EXPECT_TRUE(m_table.global_csp_hashes().empty());
}

TEST_F(ConfigAssets, EveryResponseHasAFreshNonceInPageAndHeader) {
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const ServedAsset page = *m_table.serve("/index.html");
    EXPECT_EQ(page.body.find(style_nonce_placeholder), std::string::npos);
    const std::string nonce = style_nonce(page.body);
    ASSERT_TRUE(is_u64_decimal(nonce)) << nonce;
    const Directives directives = parse_policy(*page.csp);
    const std::vector<std::string>& style = sources_of(directives, "style-src");
    EXPECT_EQ(std::ranges::count(style, "'nonce-" + nonce + "'"), 1);
    EXPECT_EQ(
        std::ranges::count_if(style, [](const std::string& s) { return s.starts_with("'nonce-"); }),
        1);
    EXPECT_EQ(std::ranges::find(seen, nonce), seen.end()) << "nonce repeated";
    seen.push_back(nonce);
  }
}

TEST(ConfigNonces, EachPlaceholderGetsItsOwnNonce) {
  std::string body = "<a n=\"__VELQO_SCRIPT_NONCE__\"><b n=\"__VELQO_SCRIPT_NONCE__\">";
  const std::vector<std::string> sources =
      replace_nonce_placeholders(body, script_nonce_placeholder);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_NE(sources[0], sources[1]);
  const std::string first = sources[0].substr(7, sources[0].size() - 8);
  const std::string second = sources[1].substr(7, sources[1].size() - 8);
  EXPECT_EQ(body, "<a n=\"" + first + "\"><b n=\"" + second + "\">");
  EXPECT_TRUE(is_u64_decimal(first));
  EXPECT_EQ(sources[0], "'nonce-" + first + "'");

  std::string none = "no placeholder";
  EXPECT_TRUE(replace_nonce_placeholders(none, script_nonce_placeholder).empty());
  EXPECT_EQ(none, "no placeholder");
}

TEST(ConfigAssetsPolicy, KeptAsWrittenWhenModificationIsOff) {
  SecurityPolicy policy = security_policy(build::hosted_origin);
  policy.csp_modification = CspModification::keep_as_written;
  const EmbeddedAssetTable table(policy, build::hosted_origin);
  const ServedAsset page = *table.serve("/index.html");
  EXPECT_EQ(page.csp, policy.csp->render());
  EXPECT_NE(page.body.find(style_nonce_placeholder), std::string::npos);

  const EmbeddedAssetTable no_policy(SecurityPolicy{}, build::hosted_origin);
  EXPECT_FALSE(no_policy.serve("/index.html")->csp);
}

TEST(ConfigAssetsOrigin, AnotherHostedOriginIsWrittenIntoThePageAndHashedAgain) {
  const std::string other = "http://127.0.0.1:8123";
  ASSERT_NE(other, build::hosted_origin);
  const EmbeddedAssetTable table(security_policy(other), other);
  const ServedAsset page = *table.serve("/");
  EXPECT_NE(page.body.find("const REACT_APP_URL = \"" + other + "\";"), std::string::npos);
  EXPECT_EQ(page.body.find(build::hosted_origin), std::string::npos);

  const Directives directives = parse_policy(*page.csp);
  const std::vector<std::string>& script = sources_of(directives, "script-src");
  EXPECT_EQ(script.at(1), other);
  EXPECT_EQ(script.back(), sha256_hash_source(inline_script(page.body)));
  const EmbeddedAssetTable built(security_policy(build::hosted_origin), build::hosted_origin);
  EXPECT_NE(table.page_csp_hashes("/index.html")[0], built.page_csp_hashes("/index.html")[0]);
}

TEST_F(ConfigAssets, LoaderPageCarriesItsTextsAndConstants) {
  const ServedAsset page = *m_table.serve("/index.html");
  const std::string fragments[] = {
      "<!doctype html>",
      "<meta charset=\"UTF-8\" />",
      "<title>Velqo</title>",
      "<body data-velqo-drag-region>",
      "<div class=\"init-panel\" data-velqo-drag-region>",
      "<div class=\"spinner\"></div>",
      "<img class=\"no-select\" src=\"./assets/images/loading.gif\"",
      "<div class=\"title no-select\">Velqo</div>",
      "<div id=\"error\"></div>",
      "<button id=\"retry\">Retry Connection</button>",
      "const REACT_APP_URL = \"" + m_hosted + "\";",
      "REACT_APP_URL + \"/static/js/status.js\"",
      "const MAX_RETRY_COUNT = 3;",
      "const RETRY_INTERVAL = 1000;",
      "\"Failed to load. Please try again later\xE2\x80\xA6\"",
      "VELQO_APP_STATUS.ready",
      "\"VELQO_APP_READY\"",
      "\"inline-block\"",
  };
  for (const std::string& fragment : fragments) {
    EXPECT_NE(page.body.find(fragment), std::string::npos) << fragment;
  }
  EXPECT_EQ(std::string_view(drag_region_attribute), "data-velqo-drag-region");
  // One style element, one inline script, which carries no nonce.
  EXPECT_EQ(page.body.find("<style", page.body.find("<style") + 1), std::string::npos);
  EXPECT_NE(page.body.find("<script>"), std::string::npos);
  EXPECT_EQ(page.body.find(script_nonce_placeholder), std::string::npos);
}

// The loader's costs under a software compositor (measured by bench/loader_bench): the spinner
// turns on a layer of its own, and no layer carries a filter, which the compositor would blur
// again on every frame of the spinner.
TEST_F(ConfigAssets, LoaderPageTurnsOnlyTheSpinnersLayer) {
  const std::string page = m_table.serve("/index.html")->body;
  const std::size_t spinner = page.find(".spinner {");
  ASSERT_NE(spinner, std::string::npos);
  const std::string_view rule =
      std::string_view(page).substr(spinner, page.find('}', spinner) - spinner);
  for (std::string_view declaration :
       {"animation: spin 2s linear infinite;", "will-change: transform;"}) {
    EXPECT_NE(rule.find(declaration), std::string_view::npos) << declaration;
  }
  EXPECT_EQ(page.find("filter:"), std::string::npos);
  // The title keeps its drop shadow, and the panel its shadow.
  EXPECT_NE(page.find("text-shadow: 0 4px 4px rgba(0, 0, 0, 0.15);"), std::string::npos);
  EXPECT_NE(page.find("box-shadow: 0 4px 24px rgba(0, 0, 0, 0.15);"), std::string::npos);
}

// Walks the GIF's blocks: size, frames, delays, transparency and the loop extension.
TEST_F(ConfigAssets, LoadingImageIsALoopingTransparentAnimation) {
  const ServedAsset gif = *m_table.serve("/assets/images/loading.gif");
  const std::string& b = gif.body;
  auto u8 = [&](std::size_t at) { return static_cast<std::uint8_t>(b.at(at)); };
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(u8(at) | (u8(at + 1) << 8)); };
  ASSERT_EQ(b.substr(0, 6), "GIF89a");
  EXPECT_EQ(u16(6), 512u);
  EXPECT_EQ(u16(8), 512u);
  std::size_t at = 13;
  if (u8(10) & 0x80) at += 3u * (1u << ((u8(10) & 7) + 1));
  auto skip_sub_blocks = [&] {
    while (u8(at) != 0) at += 1u + u8(at);
    ++at;
  };
  int frames = 0;
  int transparent_frames = 0;
  std::vector<unsigned> delays;
  bool loops_for_ever = false;
  while (u8(at) != 0x3b) {
    if (u8(at) == 0x21 && u8(at + 1) == 0xf9) {
      delays.push_back(u16(at + 4));
      if (u8(at + 3) & 1) ++transparent_frames;
      at += 2;
      skip_sub_blocks();
    } else if (u8(at) == 0x21 && u8(at + 1) == 0xff) {
      if (b.substr(at + 3, 11) == "NETSCAPE2.0" && u8(at + 15) == 1 && u16(at + 16) == 0) {
        loops_for_ever = true;
      }
      at += 2;
      skip_sub_blocks();
    } else if (u8(at) == 0x21) {
      at += 2;
      skip_sub_blocks();
    } else {
      ASSERT_EQ(u8(at), 0x2c) << "unexpected block at " << at;
      ++frames;
      const std::uint8_t flags = u8(at + 9);
      at += 10;
      if (flags & 0x80) at += 3u * (1u << ((flags & 7) + 1));
      ++at;  // LZW minimum code size
      skip_sub_blocks();
    }
  }
  EXPECT_EQ(frames, 9);
  EXPECT_EQ(transparent_frames, 9);
  EXPECT_EQ(delays, std::vector<unsigned>(9, 33));
  EXPECT_TRUE(loops_for_ever);
  EXPECT_EQ(at + 1, b.size());
}

TEST_F(ConfigAssets, CloseIconIsAnXInTheCurrentColour) {
  const std::string svg = m_table.serve("/assets/images/mdi_close.svg")->body;
  for (std::string_view fragment :
       {"viewBox=\"0 0 24 24\"", "width=\"1em\"", "height=\"1em\"", "currentColor"}) {
    EXPECT_NE(svg.find(fragment), std::string::npos) << fragment;
  }
}

}  // namespace
}  // namespace velqo::config
