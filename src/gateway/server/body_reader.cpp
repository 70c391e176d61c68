#include "gateway/server/body_reader.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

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

// A quoted string at the start of `s`: its length with both quotes, or nothing.
std::optional<std::size_t> quoted_length(std::string_view s) {
  if (!s.starts_with('"')) return std::nullopt;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') return i + 1;
    if (s[i] == '\\' && ++i == s.size()) return std::nullopt;
  }
  return std::nullopt;
}

// The parameters after a media type: each "; name=value", the value a token or a quoted
// string; empty ones (";;", a trailing ";") are allowed.
bool are_parameters(std::string_view s) {
  while (!s.empty()) {
    if (s.front() != ';') return false;
    s = trim(s.substr(1));
    if (s.empty() || s.front() == ';') continue;
    const std::size_t equals = s.find('=');
    if (equals == std::string_view::npos || equals == 0 ||
        !std::ranges::all_of(s.substr(0, equals), is_token_char))
      return false;
    s.remove_prefix(equals + 1);
    std::size_t value = 0;
    if (const auto quoted = quoted_length(s)) {
      value = *quoted;
    } else {
      while (value < s.size() && is_token_char(s[value])) ++value;
      if (value == 0) return false;
    }
    s = trim(s.substr(value));
  }
  return true;
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  const std::size_t semicolon = content_type->find(';');
  if (semicolon != std::string_view::npos && !are_parameters(content_type->substr(semicolon)))
    return false;
  const std::string_view essence = trim(content_type->substr(0, semicolon));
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
