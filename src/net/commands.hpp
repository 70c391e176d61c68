// The network commands: one-shot and streamed fetches, downloads and page metadata. Each takes
// what it works on and its typed arguments, and gives the JSON text of its answer or the text
// that rejects the call. Streams and downloads answer at once and report through events.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/fetch.hpp"
#include "net/registries.hpp"

namespace velqo::core {
class Runtime;
}
namespace velqo::platform {
class Events;
}

namespace velqo::net {

using core::Answer;

// Writes one whole line (its line end added) to standard output.
using PrintLine = void (*)(std::string_view line);

// What the commands that outlive their call need: where events go, where their work runs and
// where the download diagnostics are printed.
struct Services {
  platform::Events& events;
  core::Runtime& runtime;
  PrintLine print;
};

// One-shot fetch and page metadata: they answer when done.
[[nodiscard]] Answer net_fetch(std::string url, std::optional<FetchOptions> options);
[[nodiscard]] Answer get_page_metadata(std::string url);

// Streams: "stream-response", then "stream-chunk" events ending with one whose `done` is true.
[[nodiscard]] Answer net_stream_fetch(const Services& services, Streams& streams,
                                      std::string stream_id, std::string url,
                                      std::optional<FetchOptions> options);
[[nodiscard]] Answer net_abort_stream(Streams& streams, std::string stream_id);
[[nodiscard]] Answer net_list_streams(Streams& streams);
[[nodiscard]] Answer net_cleanup_streams(Streams& streams);

// Downloads: "download-started", "download-progress" per piece, then "download-complete" or
// "download-error".
[[nodiscard]] Answer download(const Services& services, Downloads& downloads, std::string url,
                              std::string path);
[[nodiscard]] Answer cancel_download(Downloads& downloads, std::string download_id);
[[nodiscard]] Answer list_downloads(Downloads& downloads);

}  // namespace velqo::net
