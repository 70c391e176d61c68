// The `velqo` scheme: local files by their path, with single byte ranges so that audio and
// video can seek, and the files of the cache folder under the user data path. Every outcome,
// errors included, is an HTTP response; file bodies are streamed from the open file.
#pragma once

#include <string>
#include <string_view>

#include "platform/uri_scheme.hpp"

namespace velqo::files {

// Answers one request; runs to completion on the calling thread.
[[nodiscard]] platform::UriResponse uri_scheme_handler(const platform::UriRequest& request);

// 404, text/plain, the message as the body.
[[nodiscard]] platform::UriResponse uri_error_response(std::string_view message);

// The Content-Type of a direct file by its extension (exact, case-sensitive).
[[nodiscard]] std::string_view uri_mime_type(std::string_view path);

// The Content-Type of a cache file: its extension looked up without letter case in the common
// table of media types, text types with "; charset=utf-8".
[[nodiscard]] std::string cache_content_type(std::string_view relative_name);

}  // namespace velqo::files
