// The two /cache routes: documents kept in the data_cache folder, and local files by path with
// one byte range. Replies are sent straight from the open file; only a file that reports no
// size is read into memory. Every reply carries a sandboxing Content-Security-Policy and
// "nosniff", so that nothing served runs at the gateway's origin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/server/app_handle.hpp"
#include "gateway/server/response.hpp"

namespace velqo::gateway::server {

// A regular file whose size the system reports as 0 (as procfs does) is read to its end, up to
// this many bytes.
inline constexpr std::size_t unsized_file_limit = 8 * 1024 * 1024;

// Opens the file (a regular file only) and checks that it holds bytes start..end; the body then
// sends them.
[[nodiscard]] std::expected<FileBody, std::string> read_file_range(const std::string& path,
                                                                   std::uint64_t start,
                                                                   std::uint64_t end);

// The name of an I/O error's kind as the error bodies give it ("NotFound", ...).
[[nodiscard]] std::string_view io_error_kind(int errnum);

// The application data folder that holds data_cache/, as text; empty when unknown.
[[nodiscard]] std::string app_data_folder();

// GET /cache/{folder}/{id}.{format}
[[nodiscard]] Response serve_cached_file(const AppHandle& app, std::string_view folder,
                                         std::string_view id, std::string_view format);

// GET /cache/{path:.*}; `range` is the request's first "Range" header.
[[nodiscard]] Response serve_direct_file(const AppHandle& app, std::string_view path_text,
                                         std::optional<std::string_view> range);

}  // namespace velqo::gateway::server
