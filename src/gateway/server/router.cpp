#include "gateway/server/router.hpp"

#include <array>
#include <utility>

#include "gateway/server/text.hpp"

namespace velqo::gateway::server {

namespace {

struct Resource {
  std::string_view method;
  std::string_view path;  // below the scope
  RouteId route;
};

struct Scope {
  std::string_view prefix;
  std::array<Resource, 2> resources;
};

// The API scopes, tried in this order after the two preflight resources. Each scope takes every
// path of its prefix, so a path below a prefix that none of its resources matches ends there.
constexpr std::array<Scope, 3> api_scopes{{
    {"/api/chat", {{{"POST", "/send/", RouteId::chat_send}, {}}}},
    {"/api/models",
     {{{"POST", "/connectivity/check/", RouteId::connectivity_check},
       {"POST", "/list/", RouteId::list_models}}}},
    {"/api/ai",
     {{{"POST", "/command/", RouteId::ai_command}, {"POST", "/copilot/", RouteId::copilot}}}},
}};

// The rest of the path below a scope's prefix, when the prefix is followed by "/" or the end.
std::optional<std::string_view> below_scope(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  return rest;
}

RouteMatch match_cache(std::string_view method, std::string_view rest) {
  RouteMatch m;
  if (method != "GET" || !rest.starts_with('/')) return m;
  rest.remove_prefix(1);

  // "/{folder}/{id}.{format}": two segments, the second split at its last dot.
  if (const std::size_t slash = rest.find('/');
      slash != std::string_view::npos && slash > 0 &&
      rest.find('/', slash + 1) == std::string_view::npos) {
    const std::string folder = percent_decode(rest.substr(0, slash));
    const std::string last = percent_decode(rest.substr(slash + 1));
    // {id} takes the longest run that still leaves a dot and a non-empty {format}: the last
    // dot but one when the segment ends in a dot ("a.b." gives "a" and "b.").
    const std::size_t dot = last.size() < 3 ? std::string::npos : last.rfind('.', last.size() - 2);
    if (dot != std::string::npos && dot > 0) {
      m.route = RouteId::cached_file;
      m.folder = core::utf8::lossy(folder);
      m.id = core::utf8::lossy(std::string_view(last).substr(0, dot));
      m.format = core::utf8::lossy(std::string_view(last).substr(dot + 1));
      return m;
    }
  }

  // "/{path:.*}": everything else, possibly empty, as sent (its handler decodes it).
  m.route = RouteId::direct_file;
  m.path_text = std::string(rest);
  return m;
}

}  // namespace

std::optional<std::string_view> target_authority(std::string_view target) {
  if (!target.starts_with("http://") && !target.starts_with("https://")) return std::nullopt;
  const std::size_t start = target.find("//") + 2;
  const std::size_t end = target.find_first_of("/?#", start);
  return target.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::string_view target_path(std::string_view target) {
  if (const auto authority = target_authority(target)) {
    const std::size_t after =
        static_cast<std::size_t>(authority->data() - target.data()) + authority->size();
    if (after == target.size() || target[after] != '/') return "/";
    target.remove_prefix(after);
  }
  return target.substr(0, target.find_first_of("?#"));
}

RouteMatch match_route(std::string_view method, std::string_view path) {
  // The two explicit OPTIONS resources come first.
  if (method == "OPTIONS" && (path == "/api/chat/send" || path == "/api/chat/send/"))
    return {RouteId::preflight};

  for (const Scope& scope : api_scopes) {
    const auto rest = below_scope(path, scope.prefix);
    if (!rest) continue;
    for (const Resource& r : scope.resources)
      if (!r.path.empty() && r.method == method && r.path == *rest) return {r.route};
    return {};
  }

  if (const auto rest = below_scope(path, "/cache")) return match_cache(method, *rest);
  return {};
}

}  // namespace velqo::gateway::server
