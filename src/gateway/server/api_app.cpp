#include "gateway/server/api_app.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "gateway/server/cache_routes.hpp"
#include "gateway/server/router.hpp"

namespace velqo::gateway::server {

namespace {

CorsRequest cors_view(const RequestHead& head) {
  return {head.method, head.origin, head.request_method, head.request_headers};
}

Decision routed(Response response) {
  return {.reply = std::move(response), .routed = true};
}

}  // namespace

ApiApp::ApiApp(std::shared_ptr<const AppHandle> app, std::uint16_t port)
    : m_app(std::move(app)),
      m_cors(m_app->settings.allowed_origins),
      m_port_suffix(fmt::format(":{}", port)) {}

bool ApiApp::is_own_host(std::string_view host) const {
  if (!host.ends_with(m_port_suffix)) return false;
  const std::string_view name = host.substr(0, host.size() - m_port_suffix.size());
  return name == "127.0.0.1" || equals_ignoring_case(name, "localhost");
}

Decision ApiApp::decide(const RequestHead& head) const {
  // A page whose own host name resolves to the loopback address sends its own name here;
  // refusing it keeps such pages away from the routes, preflights included.
  if (!head.host || !is_own_host(*head.host)) return {.reply = Response::empty(403)};
  // An absolute-form target names the host too, and takes precedence over the header.
  if (const auto authority = target_authority(head.target); authority && !is_own_host(*authority))
    return {.reply = Response::empty(403)};

  const CorsRequest cors = cors_view(head);
  if (auto answer = m_cors.screen(cors)) return {.reply = std::move(answer)};

  const RouteMatch match = match_route(head.method, target_path(head.target));
  const ApiHandlers& slots = m_app->settings.handlers;
  const JsonHandler* handler = nullptr;
  switch (match.route) {
    case RouteId::none:
      break;
    case RouteId::preflight:
      return routed(preflight_handler());
    case RouteId::chat_send:
      handler = &slots.chat_send;
      break;
    case RouteId::connectivity_check:
      handler = &slots.connectivity_check;
      break;
    case RouteId::list_models:
      handler = &slots.list_models;
      break;
    case RouteId::ai_command:
      handler = &slots.ai_command;
      break;
    case RouteId::copilot:
      handler = &slots.copilot;
      break;
    case RouteId::cached_file:
      return routed(serve_cached_file(*m_app, match.folder, match.id, match.format));
    case RouteId::direct_file:
      return routed(serve_direct_file(*m_app, match.path_text, head.range));
  }
  if (handler && *handler) return {.handler = handler, .routed = true};
  return routed(Response::empty(404));
}

void ApiApp::finish(const RequestHead& head, Response& response) const {
  m_cors.finish(cors_view(head), response);
}

ApiApp build_api_app(std::shared_ptr<const AppHandle> app, std::uint16_t port) {
  return ApiApp(std::move(app), port);
}

}  // namespace velqo::gateway::server
