#include "gateway/server/body_reader.hpp"

#include <algorithm>

namespace velqo::gateway::server {

namespace {

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  const std::string_view essence = trim(content_type->substr(0, content_type->find(';')));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash);
  const std::string_view subtype = essence.substr(slash + 1);
  if (type.empty() || subtype.empty() || !std::ranges::all_of(type, is_token_char) ||
      !std::ranges::all_of(subtype, is_token_char))
    return false;
  return equals_ignoring_case(subtype, "json") ||
         (subtype.size() > 5 && equals_ignoring_case(subtype.substr(subtype.size() - 5), "+json"));
}

Response content_type_error() {
  return Response::text(400, plain_text_type, "Content type error");
}

Response payload_declared_too_large(std::uint64_t declared) {
  return Response::text(413, plain_text_type,
                        fmt::format("JSON payload ({} bytes) is larger than allowed (limit: {} "
                                    "bytes).",
                                    declared, json_body_limit));
}

Response payload_over_limit() {
  return Response::text(
      413, plain_text_type,
      fmt::format("JSON payload has exceeded limit ({} bytes).", json_body_limit));
}

Response payload_read_error(std::string_view error) {
  return Response::text(400, plain_text_type,
                        fmt::format("Error that occur during reading payload: {}", error));
}

Response json_deserialize_error(std::string_view described_fault) {
  return Response::text(400, plain_text_type,
                        fmt::format("Json deserialize error: {}", described_fault));
}

std::expected<JsonRequest, Response> parse_json_body(std::string text) {
  auto value = core::json::parse(text);
  if (!value) return std::unexpected(json_deserialize_error(value.error().describe()));
  return JsonRequest{std::move(text), std::move(*value)};
}

}  // namespace velqo::gateway::server
