// The asset protocol: local files within the asset scope, served to the pages under
// asset://localhost/<percent-encoded absolute path>, with single byte ranges for media.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/unique_fd.hpp"

namespace velqo::platform::gtk {

// The absolute path that an asset URL names: the URL's path, percent-decoded, with or without
// its slashes encoded. Nothing for another host, an escaped NUL or a relative path.
[[nodiscard]] std::optional<std::filesystem::path> asset_file_path(std::string_view uri);

enum class RangeOutcome : std::uint8_t {
  whole,          // no usable Range header: the whole file
  partial,        // one satisfiable range
  unsatisfiable,  // a range that starts past the end
};

struct RangeAnswer {
  RangeOutcome outcome = RangeOutcome::whole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  friend bool operator==(const RangeAnswer&, const RangeAnswer&) = default;
};

// Reads a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") against a file of `size` bytes.
// Several ranges or a header in another form get the whole file, as a server may answer.
[[nodiscard]] RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Answers the request with the file (already checked against the scope), streamed from disk.
// `extra` headers are added to every answer.
void serve_file(WebKitURISchemeRequest* request, const std::filesystem::path& file,
                const HeaderList& extra);

// Answers the request with `length` bytes of the open file from `offset` on, streamed from the
// file as the page reads them.
void serve_file_part(WebKitURISchemeRequest* request, unsigned status, std::string_view mime_type,
                     core::UniqueFd fd, std::uint64_t offset, std::uint64_t length,
                     const HeaderList& headers);

// Answers the request with a short text body and the status.
void serve_text(WebKitURISchemeRequest* request, unsigned status, std::string_view text,
                const HeaderList& extra = {});

// Answers the request with a body held in memory.
void serve_bytes(WebKitURISchemeRequest* request, unsigned status, std::string_view mime_type,
                 std::string body, const HeaderList& headers);

}  // namespace velqo::platform::gtk
