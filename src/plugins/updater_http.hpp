// The updater's two requests: the update description (kept in memory, bounded) and the package
// (streamed to the caller), on the HTTP engine with certificate checks on; https only, except that
// a development build also reaches plain-http test servers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velqo::plugins::updater {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url;
  Headers headers;  // the page's, sent after ours (and so replacing ours)
  std::optional<std::chrono::milliseconds> timeout;
};

struct Response {
  long status = 0;
  std::string body;
};

// What a download tells its receiver, in order: once started (the length when the server
// named it), then each piece of the body. A piece that the receiver cannot take ends the
// transfer with the receiver's error.
struct Receiver {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<std::expected<void, std::string>(std::span<const std::uint8_t> chunk)> chunk;
};

// Whether the URL's scheme may be fetched by this build.
[[nodiscard]] bool allowed_url(std::string_view url);

// A GET whose body is kept; fails when the body is longer than `limit`.
[[nodiscard]] std::expected<Response, std::string> get(const Request& request, std::size_t limit);

// A GET whose body goes to the receiver; fails unless the final status is 2xx. A body longer
// than `limit` is refused: by the length the server announces, before any of it reaches the
// receiver, or else once the bytes received pass the limit.
[[nodiscard]] std::expected<void, std::string> download(const Request& request,
                                                        const Receiver& receiver,
                                                        std::uint64_t limit);

}  // namespace velqo::plugins::updater
