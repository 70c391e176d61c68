// What the policy needs to know about a page: the text of each inline script element, and the
// sha256 hash source of a text. Shared by the build-time asset packer and the program, so that a
// page rewritten at run time gets its hashes computed exactly as the build computes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velqo::config {

// The text of every script element without a src attribute, exactly as written between the end
// of its start tag and its end tag, in document order. Elements inside comments are skipped.
[[nodiscard]] std::vector<std::string_view> inline_script_texts(std::string_view html);

// "'sha256-" + standard Base64 of the SHA-256 digest of the bytes + "'".
[[nodiscard]] std::string sha256_source(std::string_view bytes);

}  // namespace velqo::config
