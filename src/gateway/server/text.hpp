// Text helpers of the gateway's routes: percent-decoding (UTF-8 checks are core::utf8's),
// the debug form of paths in log lines and the media-type tables.
#pragma once

#include "core/percent.hpp"
#include "core/utf8.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velqo::gateway::server {

// Every "%" followed by two hexadecimal digits (either case) becomes that byte; anything else,
// a lone "%" and "+" included, stays as it is. The result may not be UTF-8.
using core::percent_decode;

// A path in double quotes with backslash, double quote and control characters escaped, as the
// log lines show paths.
[[nodiscard]] std::string debug_quoted(std::string_view text);

// The last component of a path ("/" separates components; trailing separators and "." are
// ignored); nothing for a root, an empty path or one ending in "..".
[[nodiscard]] std::optional<std::string_view> file_name_of(std::string_view path);
// The text after the last dot of a file name; nothing when it has no dot or only a leading one.
[[nodiscard]] std::optional<std::string_view> extension_of(std::string_view file_name);

// Media type of a cached document by its format, compared without letter case.
[[nodiscard]] std::string_view document_media_type(std::string_view format);
// Media type of a local file by its extension, compared exactly.
[[nodiscard]] std::string_view file_media_type(std::optional<std::string_view> extension);

// True when a file name cannot go into a quoted header parameter as it stands: it holds a
// double quote, a backslash or a control character.
[[nodiscard]] bool needs_extended_filename(std::string_view name);
// "filename*=UTF-8''" followed by the name's bytes, letters, digits and "-._~" kept and every
// other byte as "%XX".
[[nodiscard]] std::string extended_filename(std::string_view name);

}  // namespace velqo::gateway::server
