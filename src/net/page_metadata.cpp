// get_page_metadata: a page's title, description, keywords and icon, picked out of its HTML by
// four fixed expressions; the icon comes inlined as a data URL.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <utility>
#include <vector>

#include "core/base64.hpp"
#include "core/json_write.hpp"
#include "core/utf8.hpp"
#include "net/commands.hpp"
#include "net/text.hpp"

namespace velqo::net {
namespace {

constexpr std::string_view title_expression = "<title>(.*?)</title>";
constexpr std::string_view description_expression =
    R"(<meta name=["']description["'] content=["'](.*?)["'])";
constexpr std::string_view keywords_expression =
    R"(<meta name=["']keywords["'] content=["'](.*?)["'])";
constexpr std::string_view icon_expression =
    R"(<link[^>]*rel=["']icon["'][^>]*href=["'](.*?)["'][^>]*>)";

constexpr std::chrono::seconds icon_timeout{10};

struct PageMetadata {
  std::optional<std::string> title{};
  std::optional<std::string> description{};
  std::optional<std::vector<std::string>> keywords{};
  std::optional<std::string> url{};
  std::optional<std::string> favicon{};
  std::optional<std::string> error{};
};

std::string write(const PageMetadata& m) {
  core::json::Writer w;
  w.begin_object();
  w.member("title", m.title);
  w.member("description", m.description);
  w.member("keywords", m.keywords);
  w.member("url", m.url);
  w.member("favicon", m.favicon);
  w.member("error", m.error);
  w.end_object();
  return std::move(w).take();
}

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Group 1 of the expression's first match in the text (which is UTF-8).
std::optional<std::string> first_group(std::string_view expression, std::string_view text) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  const std::unique_ptr<pcre2_code, CodeFree> compiled(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                    PCRE2_UTF | PCRE2_NO_UTF_CHECK, &code, &offset, nullptr));
  if (!compiled) return std::nullopt;
  const std::unique_ptr<pcre2_match_data, MatchFree> match(
      pcre2_match_data_create_from_pattern(compiled.get(), nullptr));
  if (!match) return std::nullopt;
  const int found = pcre2_match(compiled.get(), reinterpret_cast<PCRE2_SPTR>(text.data()),
                                text.size(), 0, PCRE2_NO_UTF_CHECK, match.get(), nullptr);
  if (found < 2) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
  return std::string(text.substr(ovector[2], ovector[3] - ovector[2]));
}

core::http::Request page_request(std::string url) {
  core::http::Request request{.url = std::move(url),
                              .headers = {{"User-Agent", std::string(browser_user_agent)}}};
  set_redirect_limit(request, 10);
  return request;
}

// The icon link resolved against the page's URL, as a browser reads it; the page's own
// /favicon.ico without a link.
std::optional<std::string> icon_url(const std::string& page,
                                    const std::optional<std::string>& link) {
  return core::http::resolve_url(page, link.value_or("/favicon.ico"));
}

std::optional<std::string> fetch_icon(std::string url) {
  core::http::Request request = page_request(std::move(url));
  request.timeout = icon_timeout;
  auto response = send(std::move(request));
  if (!response) return std::nullopt;
  auto body = read_all(response->exchange());
  if (!body) return std::nullopt;
  return "data:image/png;base64," + core::base64_encode(*body);
}

}  // namespace

Answer get_page_metadata(std::string url) {
  auto response = send(page_request(url));
  if (!response) return write({.error = "Request failed: " + response.error()});
  auto body = read_all(response->exchange());
  if (!body) return write({.error = "Failed to read response: " + body.error()});
  const std::string text =
      decode_body(*body, header_value(response->head().headers, "content-type"));

  PageMetadata m;
  m.title = first_group(title_expression, text);
  m.description = first_group(description_expression, text);
  if (auto keywords = first_group(keywords_expression, text))
    m.keywords = collect_keywords(*keywords);
  const std::optional<std::string> link = first_group(icon_expression, text);
  if (const auto icon = icon_url(url, link)) m.favicon = fetch_icon(*icon);
  m.url = std::move(url);
  return write(m);
}

}  // namespace velqo::net
