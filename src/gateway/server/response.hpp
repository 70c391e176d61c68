// A reply of the gateway: status, headers in the order they go out, and a body that is text,
// a slice of an open file (sent straight from the file) or a stream produced piece by piece.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/unique_fd.hpp"

namespace velqo::gateway::server {

struct Header {
  std::string name;
  std::string value;
};

using FileBody = core::FileSpan;

// A body of unknown length, sent chunked. The server asks for the next piece only after the
// previous one has gone out, and drops the body (destroys it) when the connection ends first.
class StreamBody {
 public:
  // Gives the next piece, or nothing at the end. May be called from any thread, later.
  using Sink = std::move_only_function<void(std::optional<std::string>)>;

  StreamBody() = default;
  StreamBody(const StreamBody&) = delete;
  StreamBody& operator=(const StreamBody&) = delete;
  virtual ~StreamBody() = default;

  // Called once per piece; `next` must be called exactly once.
  virtual void pull(Sink next) = 0;
};

using Body = std::variant<std::string, FileBody, std::unique_ptr<StreamBody>>;

struct Response {
  unsigned status = 200;
  std::vector<Header> headers;
  Body body;

  // The first header of this name (names compared without letter case).
  [[nodiscard]] const std::string* header(std::string_view name) const;
  // Replaces the value of the first header of this name where it stands, else appends one.
  void set_header(std::string_view name, std::string value);
  void add_header(std::string name, std::string value);

  // A reply with this Content-Type and text body.
  [[nodiscard]] static Response text(unsigned status, std::string_view content_type,
                                     std::string body);
  // A reply without a body and without headers of its own.
  [[nodiscard]] static Response empty(unsigned status);
};

// "text/plain; charset=utf-8": the type of the gateway's own refusal texts.
inline constexpr std::string_view plain_text_type = "text/plain; charset=utf-8";

// "OK", "Not Found", ...
[[nodiscard]] std::string_view reason_phrase(unsigned status);

[[nodiscard]] bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace velqo::gateway::server
