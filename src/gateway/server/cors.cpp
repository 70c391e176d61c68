#include "gateway/server/cors.hpp"

#include <algorithm>
#include <array>

namespace velqo::gateway::server {

namespace {

constexpr std::array<std::string_view, 9> standard_methods = {
    "GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "CONNECT", "PATCH", "TRACE"};
constexpr std::string_view allowed_methods_text =
    "GET, POST, PUT, DELETE, HEAD, OPTIONS, CONNECT, PATCH, TRACE";
constexpr std::string_view vary_text =
    "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

// An HTTP token: the form of a method name.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::ranges::all_of(s, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

void add_vary(Response& r) {
  if (const std::string* vary = r.header("Vary"))
    r.set_header("Vary", *vary + ", " + std::string(vary_text));
  else
    r.add_header("Vary", std::string(vary_text));
}

}  // namespace

bool Cors::is_allowed(std::string_view origin) const {
  return std::ranges::find(m_allowed, origin) != m_allowed.end();
}

std::optional<Response> Cors::screen(const CorsRequest& request) const {
  if (request.origin && !is_allowed(*request.origin))
    return Response::text(400, plain_text_type, "Origin is not allowed to make this request");

  const bool preflight =
      request.method == "OPTIONS" && request.request_method && is_token(*request.request_method);
  if (!preflight) return std::nullopt;

  if (std::ranges::find(standard_methods, *request.request_method) == standard_methods.end())
    return Response::text(400, plain_text_type, "Requested method is not allowed");

  Response r = Response::empty(200);
  if (request.origin) r.add_header("Access-Control-Allow-Origin", std::string(*request.origin));
  r.add_header("Access-Control-Allow-Methods", std::string(allowed_methods_text));
  if (request.request_headers)
    r.add_header("Access-Control-Allow-Headers", std::string(*request.request_headers));
  r.add_header("Access-Control-Max-Age", "3600");
  add_vary(r);
  return r;
}

void Cors::finish(const CorsRequest& request, Response& response) const {
  if (request.origin)
    response.set_header("Access-Control-Allow-Origin", std::string(*request.origin));
  add_vary(response);
}

Response preflight_handler() {
  Response r = Response::empty(200);
  r.add_header("Access-Control-Allow-Origin", "*");
  r.add_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  r.add_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
  return r;
}

}  // namespace velqo::gateway::server
