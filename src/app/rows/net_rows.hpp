// The network family's rows: fetches and page metadata wait on the network on the blocking
// pool; streams and downloads start their work there and answer at once; the download controls
// run inline.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/arguments.hpp"
#include "app/console.hpp"
#include "net/commands.hpp"
#include "platform/shell.hpp"

namespace velqo::app::rows {

namespace net_rows {

inline void print_line(std::string_view line) {
  print_out(std::string(line) + "\n");
}
inline net::Services services(Context& ctx) {
  return {ctx.app.shell, ctx.app.runtime, &print_line};
}
inline net::Registries& registries(Context& ctx) {
  return ctx.app.state.net();
}

inline Answer net_stream_fetch(Context& ctx, std::string id, std::string url,
                               std::optional<net::FetchOptions> options) {
  return net::net_stream_fetch(services(ctx), registries(ctx).streams, std::move(id),
                               std::move(url), std::move(options));
}
inline Answer net_abort_stream(Context& ctx, std::string id) {
  return net::net_abort_stream(registries(ctx).streams, std::move(id));
}
inline Answer net_list_streams(Context& ctx) {
  return net::net_list_streams(registries(ctx).streams);
}
inline Answer net_cleanup_streams(Context& ctx) {
  return net::net_cleanup_streams(registries(ctx).streams);
}
inline Answer download(Context& ctx, std::string url, std::string path) {
  return net::download(services(ctx), registries(ctx).downloads, std::move(url), std::move(path));
}
inline Answer cancel_download(Context& ctx, std::string id) {
  return net::cancel_download(registries(ctx).downloads, std::move(id));
}
inline Answer list_downloads(Context& ctx) {
  return net::list_downloads(registries(ctx).downloads);
}

using Url = Arg<"url", std::string>;
using Options = Arg<"options", std::optional<net::FetchOptions>>;
using StreamId = Arg<"streamId", std::string>;

}  // namespace net_rows

inline constexpr std::array kNetRows{
    plain_row<net::net_fetch, net_rows::Url, net_rows::Options>("net_fetch", Runs::blocking),
    plain_row<net::get_page_metadata, net_rows::Url>("get_page_metadata", Runs::blocking),
    Command{
        "net_stream_fetch", Runs::task, Needs::nothing,
        &bind<net_rows::net_stream_fetch, net_rows::StreamId, net_rows::Url, net_rows::Options>},
    Command{"net_abort_stream", Runs::task, Needs::nothing,
            &bind<net_rows::net_abort_stream, net_rows::StreamId>},
    Command{"net_list_streams", Runs::task, Needs::nothing, &bind<net_rows::net_list_streams>},
    Command{"net_cleanup_streams", Runs::task, Needs::nothing,
            &bind<net_rows::net_cleanup_streams>},
    Command{"download", Runs::task, Needs::nothing,
            &bind<net_rows::download, net_rows::Url, Arg<"path", std::string>>},
    Command{"cancel_download", Runs::inline_call, Needs::nothing,
            &bind<net_rows::cancel_download, Arg<"downloadId", std::string>>},
    Command{"list_downloads", Runs::inline_call, Needs::nothing, &bind<net_rows::list_downloads>},
};

}  // namespace velqo::app::rows
