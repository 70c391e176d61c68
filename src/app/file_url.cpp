#include "app/file_url.hpp"

#include "config/url.hpp"
#include "core/percent.hpp"

namespace velqo::app {

std::optional<std::string> file_url_path(std::string_view text) {
  const auto url = config::Url::parse(text);
  // The URL parser maps the host "localhost" to the empty host of a local file URL.
  if (!url || url->scheme() != "file" || url->host().value_or("") != "") return std::nullopt;
  return core::percent_decode(url->path());
}

}  // namespace velqo::app
