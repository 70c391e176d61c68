// The gateway's route table: which route takes a request, by method and path, in the order the
// routes are registered. Matching happens on the path as sent, so an encoded slash never splits
// a segment; the cached document's pieces are handed on percent-decoded (invalid UTF-8 becoming
// U+FFFD), the local file's path text as sent, for its handler to decode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velqo::gateway::server {

enum class RouteId : std::uint8_t {
  none,                // no route takes the request: 404
  preflight,           // OPTIONS /api/chat/send and /api/chat/send/
  chat_send,           // POST /api/chat/send/
  connectivity_check,  // POST /api/models/connectivity/check/
  list_models,         // POST /api/models/list/
  ai_command,          // POST /api/ai/command/
  copilot,             // POST /api/ai/copilot/
  cached_file,         // GET /cache/{folder}/{id}.{format}
  direct_file,         // GET /cache/{path:.*}
};

struct RouteMatch {
  RouteId route = RouteId::none;
  // cached_file: the three pieces.
  std::string folder{};
  std::string id{};
  std::string format{};
  // direct_file: everything after "/cache/", not decoded.
  std::string path_text{};
};

// The path of a request target: origin form up to "?" or "#", the path of an absolute form.
[[nodiscard]] std::string_view target_path(std::string_view target);
// The authority of an absolute-form target ("http://127.0.0.1:5000/x" gives "127.0.0.1:5000");
// nothing for any other form.
[[nodiscard]] std::optional<std::string_view> target_authority(std::string_view target);

[[nodiscard]] RouteMatch match_route(std::string_view method, std::string_view path);

}  // namespace velqo::gateway::server
