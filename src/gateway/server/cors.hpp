// The cross-origin layer around every route: refuses foreign origins, answers preflights itself
// and marks every reply of the routes with the caller's origin and the Vary header.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/server/response.hpp"

namespace velqo::gateway::server {

// The request headers the layer looks at; absent headers are nothing.
struct CorsRequest {
  std::string_view method;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> request_method;   // Access-Control-Request-Method
  std::optional<std::string_view> request_headers;  // Access-Control-Request-Headers
};

class Cors {
 public:
  explicit Cors(std::vector<std::string> allowed_origins) : m_allowed(std::move(allowed_origins)) {}

  // The layer's own answer (a refusal of the origin, a preflight answer or its refusal), or
  // nothing when the request goes on to the routes.
  [[nodiscard]] std::optional<Response> screen(const CorsRequest& request) const;

  // Works on a reply that came back from the routes.
  void finish(const CorsRequest& request, Response& response) const;

  [[nodiscard]] bool is_allowed(std::string_view origin) const;

 private:
  std::vector<std::string> m_allowed;
};

// The reply of the two explicit OPTIONS routes, before the layer works on it.
[[nodiscard]] Response preflight_handler();

}  // namespace velqo::gateway::server
