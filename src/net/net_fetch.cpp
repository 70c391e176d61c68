// net_fetch: one request, answered with its status, headers and whole body as text.
#include <utility>

#include "core/json_write.hpp"
#include "net/commands.hpp"
#include "net/text.hpp"

namespace velqo::net {
namespace {

struct FetchResponse {
  bool ok = false;
  long status = 0;
  std::string_view status_text;
  HeaderMap headers{};
  std::optional<std::string> data{};
  std::optional<std::string> error{};
};

std::string write(const FetchResponse& r, const std::string& url) {
  core::json::Writer w;
  w.begin_object();
  w.member("ok", r.ok);
  w.member("status", static_cast<std::uint16_t>(r.status));
  w.member("status_text", r.status_text);
  w.key("headers");
  write_headers(w, r.headers);
  w.member("url", url);
  w.member("data", r.data);
  w.member("error", r.error);
  w.end_object();
  return std::move(w).take();
}

}  // namespace

Answer net_fetch(std::string url, std::optional<FetchOptions> options) {
  const FetchOptions settings = options.value_or(default_fetch_options());
  auto response = send(build_fetch_request(url, {{"User-Agent", std::string(fetch_user_agent)}},
                                           settings, fetch_default_timeout));
  if (!response)
    return write({.status_text = "Request Error", .error = "Request failed: " + response.error()},
                 url);
  const core::http::Head& head = response->head();
  FetchResponse r{.ok = head.status >= 200 && head.status <= 299,
                  .status = head.status,
                  .status_text = reason_phrase_or_unknown(head.status),
                  .headers = collect_response_headers(head.headers)};
  auto body = read_all(response->exchange());
  if (!body) {
    r.ok = false;
    r.status_text = "Response Read Error";
    r.error = "Failed to read response: " + body.error();
    return write(r, url);
  }
  r.data = decode_body(*body, header_value(head.headers, "content-type"));
  return write(r, url);
}

}  // namespace velqo::net
