// The application that each connection worker builds for itself: the Host check, the CORS
// layer and the route table, all sharing the one application handle.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "gateway/server/app_handle.hpp"
#include "gateway/server/cors.hpp"
#include "gateway/server/response.hpp"

namespace velqo::gateway::server {

// The parts of a request head that the application reads (the first header of each name).
struct RequestHead {
  std::string_view method;
  std::string_view target;
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> request_method;   // Access-Control-Request-Method
  std::optional<std::string_view> request_headers;  // Access-Control-Request-Headers
  std::optional<std::string_view> range;
  std::optional<std::string_view> content_type;
};

// What to do with a request whose head has been read.
struct Decision {
  // The reply, when it is known without the body.
  std::optional<Response> reply{};
  // Otherwise a JSON route: read the body, then run this handler.
  const JsonHandler* handler = nullptr;
  // The reply comes from the routes, so finish() works on it; the Host check's and the CORS
  // layer's own answers go out as they are.
  bool routed = false;
};

class ApiApp {
 public:
  ApiApp(std::shared_ptr<const AppHandle> app, std::uint16_t port);

  [[nodiscard]] Decision decide(const RequestHead& head) const;
  // Marks a reply that came back from the routes (the layer's own answers are left alone).
  void finish(const RequestHead& head, Response& response) const;

  [[nodiscard]] const AppHandle& app() const { return *m_app; }

 private:
  [[nodiscard]] bool is_own_host(std::string_view host) const;

  std::shared_ptr<const AppHandle> m_app;
  Cors m_cors;
  std::string m_port_suffix;  // ":<port>"
};

// One application per connection worker.
[[nodiscard]] ApiApp build_api_app(std::shared_ptr<const AppHandle> app, std::uint16_t port);

}  // namespace velqo::gateway::server
