// Text helpers of the gateway's routes: percent-decoding, UTF-8 checks with the decoder's own
// error texts, the debug form of paths in log lines and the media-type tables.
#pragma once

#include "core/percent.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velqo::gateway::server {

// Every "%" followed by two hexadecimal digits (either case) becomes that byte; anything else,
// a lone "%" and "+" included, stays as it is. The result may not be UTF-8.
using core::percent_decode;

// Where a byte sequence stops being UTF-8: the length of the valid prefix and, unless the
// sequence merely ends too early, the length of the invalid sequence found there.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
  // "invalid utf-8 sequence of N bytes from index I" or
  // "incomplete utf-8 byte sequence from index I"
  [[nodiscard]] std::string describe() const;
};
[[nodiscard]] std::optional<Utf8Error> check_utf8(std::string_view bytes);

// Each invalid sequence (the longest start of a valid one, or a single byte) becomes U+FFFD.
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

// Number of code points of valid UTF-8 text.
[[nodiscard]] std::size_t count_chars(std::string_view utf8);
[[nodiscard]] bool has_non_ascii(std::string_view text);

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
