#include "plugins/updater_http.hpp"

#include <memory>
#include <string_view>

#include "build_settings.hpp"
#include "config/origins.hpp"
#include "core/http/exchange.hpp"

namespace velqo::plugins::updater {
namespace {

constexpr std::uint32_t max_redirects = 5;

core::http::Protocols protocols() {
  return config::development_build() ? core::http::Protocols::http_and_https
                                     : core::http::Protocols::https_only;
}

bool header_text(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

std::string unreachable(std::string_view url, const core::http::Failure& failure) {
  return "cannot reach " + std::string(url) + ": " + failure.text;
}

std::string answered(long status) {
  return "the update server answered " + std::to_string(status);
}

// The request sent and its head in: the exchange, to read the body from.
std::expected<std::pair<std::unique_ptr<core::http::Exchange>, core::http::Head>, std::string> send(
    const Request& request, std::string_view accept) {
  if (!allowed_url(request.url))
    return std::unexpected("the update URL must be https: " + request.url);
  core::http::Request r{
      .url = request.url,
      .headers = {{"Accept", std::string(accept)}},
      .protocols = protocols(),
      .max_redirects = max_redirects,
      .too_many = core::http::TooManyRedirects::fail,
      .timeout = request.timeout,
      .user_agent = std::string(build::product_name) + "/" + std::string(build::version),
  };
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find(':') != std::string::npos || !header_text(name) ||
        !header_text(value))
      return std::unexpected("invalid header: " + name);
    r.headers.emplace_back(name, value);
  }
  auto exchange = core::http::Exchange::start(core::http::shared_engine(), std::move(r));
  if (!exchange) return std::unexpected(exchange.error());
  auto head = (*exchange)->head();
  if (!head) return std::unexpected(unreachable(request.url, head.error()));
  return std::pair{std::move(*exchange), std::move(*head)};
}

}  // namespace

bool allowed_url(std::string_view url) {
  return url.starts_with("https://") || (config::development_build() && url.starts_with("http://"));
}

std::expected<Response, std::string> get(const Request& request, std::size_t limit) {
  auto sent = send(request, "application/json");
  if (!sent) return std::unexpected(sent.error());
  auto& [exchange, head] = *sent;
  Response response{head.status, {}};
  for (;;) {
    auto read = exchange->read(response.body, limit + 1 - response.body.size());
    if (!read) return std::unexpected(unreachable(request.url, read.error()));
    if (!*read) return response;
    if (response.body.size() > limit)
      return std::unexpected("the answer is larger than " + std::to_string(limit) + " bytes");
  }
}

std::expected<void, std::string> download(const Request& request, const Receiver& receiver,
                                          std::uint64_t limit) {
  auto sent = send(request, "application/octet-stream");
  if (!sent) return std::unexpected(sent.error());
  auto& [exchange, head] = *sent;
  // A failed request's body is not the package.
  if (head.status < 200 || head.status > 299) return std::unexpected(answered(head.status));
  const std::string too_large = "the package is larger than " + std::to_string(limit) + " bytes";
  if (head.content_length && *head.content_length > limit) return std::unexpected(too_large);
  receiver.started(head.content_length);
  // The length a server announces may be missing or untrue: the bytes count.
  std::uint64_t received = 0;
  for (;;) {
    std::string piece;
    auto read = exchange->read(piece, core::http::Exchange::default_read_ahead);
    if (!read) return std::unexpected(unreachable(request.url, read.error()));
    if (!*read) return {};
    if (piece.size() > limit - received) return std::unexpected(too_large);
    received += piece.size();
    if (auto taken =
            receiver.chunk({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
        !taken)
      return std::unexpected(std::move(taken.error()));
  }
}

}  // namespace velqo::plugins::updater
