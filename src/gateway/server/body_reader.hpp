// The JSON body reader of the POST routes: its limit, its refusals, and the reading of a
// request record with the reader's position of the fault.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "gateway/server/app_handle.hpp"
#include "gateway/server/response.hpp"

namespace velqo::gateway::server {

inline constexpr std::uint64_t json_body_limit = 2'097'152;

// True when the Content-Type is a media type, parameters included, and a JSON one: subtype
// "json" or one with the suffix "+json".
[[nodiscard]] bool is_json_content_type(std::optional<std::string_view> content_type);

// 400 "Content type error".
[[nodiscard]] Response content_type_error();
// 413 for a declared Content-Length above the limit.
[[nodiscard]] Response payload_declared_too_large(std::uint64_t declared);
// 413 for a body that grew above the limit while it was read.
[[nodiscard]] Response payload_over_limit();
// 400 when reading the body from the connection failed.
[[nodiscard]] Response payload_read_error(std::string_view error);
// 400 "Json deserialize error: " + the fault with its line and column.
[[nodiscard]] Response json_deserialize_error(std::string_view described_fault);

// Parses the body text.
[[nodiscard]] std::expected<JsonRequest, Response> parse_json_body(std::string text);

// Reads the route's record from an accepted body; a refused record gives the reader's 400.
template <class T>
[[nodiscard]] std::expected<T, Response> read_record(const JsonRequest& request) {
  auto record = core::json::read_parsed<T>(request.text, request.value);
  if (!record) return std::unexpected(json_deserialize_error(record.error()));
  return std::move(*record);
}

}  // namespace velqo::gateway::server
