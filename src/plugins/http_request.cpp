#include "plugins/http_request.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "core/http/engine.hpp"

namespace velqo::plugins::http {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_token_char);
}

std::string without_fragment(std::string href) {
  if (const std::size_t hash = href.find('#'); hash != std::string::npos) href.resize(hash);
  return href;
}

std::string failure_text(const core::http::Failure& failure) {
  if (failure.kind == core::http::Failure::Kind::cancelled) return std::string(cancelled_text);
  return failure.text;
}

}  // namespace

std::expected<void, std::string> check_method(std::string_view method) {
  if (is_token(method)) return {};
  return std::unexpected("invalid HTTP method: " + std::string(method));
}

std::expected<void, std::string> check_header(std::string_view name, std::string_view value) {
  if (!is_token(name)) return std::unexpected("invalid header name: " + std::string(name));
  return core::http::check_header(name, value);
}

Request::Request(RequestSpec spec) : m_spec(std::move(spec)) {}

Request::~Request() = default;

void Request::cancel() {
  auto progress = m_progress.lock();
  progress->cancelled = true;
  if (progress->exchange) progress->exchange->cancel();
}

bool Request::ended() {
  return m_progress.lock()->stage == Stage::ended;
}

std::expected<void, std::string> Request::enter(Stage from, Stage to, std::string_view refusal) {
  auto progress = m_progress.lock();
  if (progress->stage != from) return std::unexpected(std::string(refusal));
  progress->stage = to;
  return {};
}

std::expected<ResponseHead, std::string> Request::send(const UrlCheck& check) {
  if (auto entered = enter(Stage::created, Stage::sending, "request already sent"); !entered)
    return std::unexpected(entered.error());
  auto result = start(check);
  m_progress.lock()->stage = result ? Stage::sent : Stage::ended;
  return result;
}

std::expected<ResponseHead, std::string> Request::start(const UrlCheck& check) {
  auto checked = check(m_spec.url.href());
  if (!checked) return std::unexpected(checked.error());
  m_spec.url = *std::move(checked);

  core::http::Request request{
      .method = m_spec.method,
      .url = without_fragment(m_spec.url.href()),
      .headers = m_spec.headers,
      .max_redirects = m_spec.max_redirections,
      .too_many = core::http::TooManyRedirects::respond,
      .buffer_size = body_chunk_size,
      // The URL is already in its parsed form; sent as it stands it reaches what the scope
      // judged.
      .path_as_is = true,
  };
  if (m_spec.body) request.body = std::string(m_spec.body->begin(), m_spec.body->end());
  if (m_spec.connect_timeout) request.connect_timeout = *m_spec.connect_timeout;
  // Every hop is checked against the scope before it is followed.
  auto redirect = [&check](long,
                           std::string_view target) -> std::expected<std::string, std::string> {
    auto next = check(target);
    if (!next) return std::unexpected(next.error());
    return without_fragment(next->href());
  };
  core::http::Exchange* exchange = nullptr;
  {
    auto progress = m_progress.lock();
    if (progress->cancelled) return std::unexpected(std::string(cancelled_text));
    auto started = core::http::Exchange::start(core::http::shared_engine(), std::move(request),
                                               redirect, body_chunk_size);
    if (!started) return std::unexpected(started.error());
    progress->exchange = std::move(*started);
    exchange = progress->exchange.get();
  }
  auto head = exchange->head();
  if (!head) return std::unexpected(failure_text(head.error()));
  return ResponseHead{head->status, std::move(head->reason), std::move(head->url),
                      std::move(head->headers)};
}

std::expected<void, std::string> Request::read_body(const BodySink& sink) {
  core::http::Exchange* exchange = nullptr;
  {
    auto progress = m_progress.lock();
    if (progress->stage == Stage::created || progress->stage == Stage::sending)
      return std::unexpected(std::string("request not sent"));
    if (progress->stage != Stage::sent)
      return std::unexpected(std::string("response body already read"));
    progress->stage = Stage::reading;
    exchange = progress->exchange.get();
  }
  auto result = [&]() -> std::expected<void, std::string> {
    // Each piece is handed on as it comes, so a slow body reaches the page as it arrives.
    for (;;) {
      std::string piece;
      auto read = exchange->read(piece, body_chunk_size);
      if (!read) return std::unexpected(failure_text(read.error()));
      if (!*read) return {};
      if (auto sent = sink(core::json::Bytes(piece.begin(), piece.end())); !sent) {
        exchange->cancel();
        return sent;
      }
    }
  }();
  m_progress.lock()->stage = Stage::ended;
  return result;
}

}  // namespace velqo::plugins::http
