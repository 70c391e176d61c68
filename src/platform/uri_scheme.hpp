// A request of a page to one of the program's custom schemes and its answer, as plain C++, so
// that a scheme's handler needs no GTK.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/unique_fd.hpp"

namespace velqo::platform {

struct UriRequest {
  std::string method;
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct UriResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When present, the body is these bytes of the file instead.
  std::optional<core::FileSpan> file{};
};

// Answers one request of a page to a custom scheme, at once, on the thread that delivered it.
using UriSchemeHandler = std::function<UriResponse(const UriRequest&)>;

}  // namespace velqo::platform
