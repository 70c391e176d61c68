// The local path named by a file URL, read by the WHATWG URL rules: "file:///d/b%20c.txt" names
// /d/b c.txt. Only what tells a local file URL apart is parsed; every other text (a plain path,
// an https URL, a file URL with a remote host) is not a local file URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velqo::app {

// The path with its %-escapes decoded (raw bytes), or nothing.
[[nodiscard]] std::optional<std::string> file_url_path(std::string_view text);

}  // namespace velqo::app
