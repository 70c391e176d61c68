// "plugin:http|...": requests from the pages to the URLs of the grant's command scope. "fetch"
// checks the URL and keeps the request under a resource id, "fetch_send" sends it and answers
// the head of the response, "fetch_read_body" streams the body over the page's channel and
// "fetch_cancel" ends the request wherever it is.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/command_scopes.hpp"
#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "plugins/catalogue.hpp"
#include "plugins/http_request.hpp"

namespace velqo::plugins {
namespace {

struct HeaderField {
  std::string name;
  std::string value;
};

struct ClientConfig {
  std::string method;
  std::string url;
  std::optional<std::vector<HeaderField>> headers;
  std::optional<core::json::Bytes> data;
  std::optional<std::uint64_t> connect_timeout;
  std::optional<std::uint32_t> max_redirections;
};

}  // namespace
}  // namespace velqo::plugins

namespace velqo::core::json {

// A header is a pair [name, value].
template <>
struct Record<plugins::HeaderField> {
  static constexpr std::string_view name = "HeaderField";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields = std::make_tuple(field("name", &plugins::HeaderField::name),
                                                 field("value", &plugins::HeaderField::value));
};

template <>
struct Record<plugins::ClientConfig> {
  static constexpr std::string_view name = "ClientConfig";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields = std::make_tuple(
      field("method", &plugins::ClientConfig::method), field("url", &plugins::ClientConfig::url),
      field("headers", &plugins::ClientConfig::headers),
      field("data", &plugins::ClientConfig::data),
      field("connectTimeout", &plugins::ClientConfig::connect_timeout),
      field("maxRedirections", &plugins::ClientConfig::max_redirections));
};

}  // namespace velqo::core::json

namespace velqo::plugins {
namespace {

using http::Request;

// The scope of the admitting grant; a call without one reaches nothing.
const config::UrlScope& scope_of(const Call& call) {
  static const config::UrlScope none;
  return call.scope != nullptr ? *call.scope : none;
}

Result<std::shared_ptr<Request>> request_of(Call& call, std::uint32_t rid) {
  auto request = call.services.resources.get<Request>(rid);
  if (!request) return std::unexpected("request not found: " + std::to_string(rid));
  return request;
}

Answer fetch(Call& call, ClientConfig client) {
  // The URL is judged before the rest of the request; nothing goes out before fetch_send.
  auto url = VELQO_TRY(config::check_http_url(scope_of(call), client.url));
  VELQO_TRY(http::check_method(client.method));

  http::RequestSpec spec{.method = std::move(client.method), .url = std::move(url)};
  for (HeaderField& header : client.headers.value_or(std::vector<HeaderField>{})) {
    VELQO_TRY(http::check_header(header.name, header.value));
    spec.headers.emplace_back(std::move(header.name), std::move(header.value));
  }
  spec.body = std::move(client.data);
  if (client.connect_timeout)
    spec.connect_timeout = std::chrono::milliseconds(*client.connect_timeout);
  if (client.max_redirections) spec.max_redirections = *client.max_redirections;

  const auto rid = call.services.resources.add(std::make_shared<Request>(std::move(spec)));
  return std::to_string(rid);
}

Answer fetch_send(Call& call, std::uint32_t rid) {
  const auto request = VELQO_TRY(request_of(call, rid));
  const config::UrlScope& scope = scope_of(call);
  auto head =
      request->send([&scope](std::string_view url) { return config::check_http_url(scope, url); });
  if (!head) {
    // A second send of the same request is refused and leaves the first alone.
    if (request->ended()) call.services.resources.take<Request>(rid);
    return std::unexpected(head.error());
  }
  core::json::Writer out;
  out.begin_object();
  out.member("status", head->status);
  out.member("statusText", head->status_text);
  out.member("url", head->url);
  out.key("headers").begin_array();
  for (const auto& [name, value] : head->headers) {
    out.begin_array().value(name).value(value).end_array();
  }
  out.end_array();
  // The body is read under the request's own id.
  out.member("rid", rid);
  out.end_object();
  return std::move(out).take();
}

Answer fetch_read_body(Call& call, std::uint32_t rid, std::string channel_text) {
  const std::optional<std::uint64_t> channel = platform::channel_id(channel_text);
  if (!channel) {
    return std::unexpected(platform::argument_error(call.key(), "streamChannel",
                                                    "expected a channel, got " + channel_text));
  }
  const auto request = VELQO_TRY(request_of(call, rid));

  platform::Shell& shell = call.services.shell;
  const std::string window = call.window();
  auto send = [&](platform::ChannelMessage message) -> std::expected<void, std::string> {
    return shell.channel_send(window, *channel, std::move(message));
  };
  auto read = request->read_body([&](core::json::Bytes chunk) { return send(std::move(chunk)); });
  if (request->ended()) call.services.resources.take<Request>(rid);
  VELQO_TRY(read);
  // The channel's messages can reach the page after this call's answer does; the page ends the
  // body on this message, after every piece before it.
  VELQO_TRY(send(std::string("null")));
  return null_answer();
}

Answer fetch_cancel(Call& call, std::uint32_t rid) {
  auto request = call.services.resources.take<Request>(rid);
  if (!request) return std::unexpected("request not found: " + std::to_string(rid));
  request->cancel();
  return null_answer();
}

using Rid = Arg<"rid", std::uint32_t>;

constexpr Command kCommands[] = {
    {"plugin:http|fetch", Runs::blocking, &bind<fetch, Arg<"clientConfig", ClientConfig>>},
    {"plugin:http|fetch_cancel", Runs::inline_call, &bind<fetch_cancel, Rid>},
    {"plugin:http|fetch_read_body", Runs::blocking,
     &bind<fetch_read_body, Rid, Arg<"streamChannel", std::string>>},
    {"plugin:http|fetch_send", Runs::blocking, &bind<fetch_send, Rid>},
};

}  // namespace

std::span<const Command> http_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
