#include "net/fetch.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <utility>

namespace velqo::net {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool visible_ascii(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7E);
  });
}

// Far beyond any real limit, and small enough for libcurl's milliseconds.
constexpr std::chrono::milliseconds longest_timeout = std::chrono::hours(24 * 365 * 10);

constexpr std::array<std::pair<long, std::string_view>, 60> reason_table{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

}  // namespace

FetchOptions default_fetch_options() {
  return FetchOptions{.method = "GET",
                      .headers = std::nullopt,
                      .body = std::nullopt,
                      .timeout = static_cast<std::uint64_t>(fetch_default_timeout.count()),
                      .follow_redirects = true,
                      .max_redirects = 5};
}

std::string effective_method(const std::optional<std::string>& method) {
  if (!method) return "GET";
  std::string upper;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(method->data(), static_cast<std::int32_t>(method->size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  for (std::string_view known : {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD"})
    if (upper == known) return upper;
  return "GET";
}

void set_redirect_limit(core::http::Request& request, std::uint32_t limit) {
  request.max_redirects = limit == 0 ? 0 : limit - 1;
  request.too_many = core::http::TooManyRedirects::fail;
}

core::http::Request build_fetch_request(std::string url, core::http::Headers fixed,
                                        const FetchOptions& options,
                                        std::chrono::milliseconds default_timeout) {
  core::http::Request request{.method = effective_method(options.method), .url = std::move(url)};
  request.headers = std::move(fixed);
  if (options.headers)
    for (const auto& [name, value] : *options.headers) request.headers.emplace_back(name, value);
  request.body = options.body;

  const std::chrono::milliseconds limit =
      options.timeout ? std::chrono::milliseconds(static_cast<std::int64_t>(
                            std::min<std::uint64_t>(*options.timeout, longest_timeout.count())))
                      : default_timeout;
  // The one limit covers connecting and silence too.
  request.timeout = limit;
  request.connect_timeout = std::max(limit, std::chrono::milliseconds(1));
  request.stall_timeout = request.connect_timeout;

  if (options.follow_redirects.value_or(true))
    set_redirect_limit(request, options.max_redirects.value_or(5));
  else
    request.max_redirects = 0;  // a redirect is the response
  return request;
}

HeaderMap collect_response_headers(const core::http::Headers& headers) {
  HeaderMap out;
  for (const auto& [name, value] : headers) {
    std::string key = name;
    for (char& c : key) c = lower(c);
    out.insert_or_assign(std::move(key), visible_ascii(value) ? value : std::string());
  }
  return out;
}

void write_headers(core::json::Writer& w, const HeaderMap& headers) {
  w.begin_object();
  for (const auto& [name, value] : headers) w.member(name, value);
  w.end_object();
}

std::optional<std::string_view> reason_phrase(long status) {
  const auto* it =
      std::ranges::find(reason_table, status, &std::pair<long, std::string_view>::first);
  if (it == reason_table.end()) return std::nullopt;
  return it->second;
}

std::string_view reason_phrase_or_unknown(long status) {
  return reason_phrase(status).value_or("Unknown");
}

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> header_value(const core::http::Headers& headers, std::string_view name) {
  for (const auto& [n, value] : headers)
    if (same_name(n, name)) return value;
  return std::nullopt;
}

Response::Response(std::unique_ptr<core::http::Exchange> exchange, core::http::Head head,
                   std::shared_ptr<Cancel> cancel)
    : m_exchange(std::move(exchange)), m_head(std::move(head)), m_cancel(std::move(cancel)) {}

Response::~Response() {
  if (m_cancel && m_exchange) m_cancel->bind(nullptr);
}

std::expected<Response, std::string> send(core::http::Request request,
                                          std::shared_ptr<Cancel> cancel, std::size_t read_ahead) {
  // The engine refuses only what would split a line; no other control byte is part of a value.
  for (const auto& [name, value] : request.headers) {
    if (auto checked = core::http::check_header(name, value); !checked)
      return std::unexpected(std::move(checked.error()));
    if (std::ranges::any_of(value, [](char c) {
          const auto u = static_cast<unsigned char>(c);
          return (u < 0x20 && u != '\t') || u == 0x7F;
        }))
      return std::unexpected("invalid header value for " + name);
  }
  auto exchange =
      core::http::Exchange::start(core::http::shared_engine(), std::move(request), {}, read_ahead);
  if (!exchange) return std::unexpected(std::move(exchange.error()));
  if (cancel) cancel->bind(exchange->get());
  auto head = (*exchange)->head();
  if (!head) {
    if (cancel) cancel->bind(nullptr);
    return std::unexpected(std::move(head.error().text));
  }
  return Response(std::move(*exchange), std::move(*head), std::move(cancel));
}

std::expected<std::string, std::string> read_all(core::http::Exchange& exchange) {
  std::string body;
  for (;;) {
    auto more = exchange.read(body, std::size_t{1} << 20);
    if (!more) return std::unexpected(std::move(more.error().text));
    if (!*more) return body;
  }
}

}  // namespace velqo::net
