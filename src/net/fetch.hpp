// What the fetch commands share: the options record, the request made from it, the response
// header map, the reason phrases and the body read whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/http/engine.hpp"
#include "core/http/exchange.hpp"
#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "net/cancel.hpp"

namespace velqo::net {

struct FetchOptions {
  std::optional<std::string> method;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<std::uint64_t> timeout;
  std::optional<bool> follow_redirects;
  std::optional<std::uint32_t> max_redirects;
};

// The record used when the call gives no options: its time limit holds for both commands.
[[nodiscard]] FetchOptions default_fetch_options();

inline constexpr std::chrono::milliseconds fetch_default_timeout{30'000};
inline constexpr std::chrono::milliseconds stream_default_timeout{300'000};

// The User-Agent of the fetch commands, and of downloads and page metadata.
inline constexpr std::string_view fetch_user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5_0) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/125.0.0.0 Safari/537.36";
inline constexpr std::string_view browser_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/91.0.4472.124 Safari/537.36";

// The method sent: the name upper-cased (full Unicode mapping) when it is one of the six the
// commands know, else GET.
[[nodiscard]] std::string effective_method(const std::optional<std::string>& method);

// Redirects as a limit of N means: N - 1 followed, the N-th fails the request.
void set_redirect_limit(core::http::Request& request, std::uint32_t limit);

// The request of a fetch command: method, URL, the fixed headers (User-Agent first), then the
// page's headers (appended, never replacing), the body, the time limit and the redirect policy.
[[nodiscard]] core::http::Request build_fetch_request(std::string url, core::http::Headers fixed,
                                                      const FetchOptions& options,
                                                      std::chrono::milliseconds default_timeout);

// Name (lower case) to value; a value with bytes outside visible ASCII and tab is "", and a name
// given twice keeps its last value.
using HeaderMap = std::map<std::string, std::string>;
[[nodiscard]] HeaderMap collect_response_headers(const core::http::Headers& headers);
// The map as a JSON object.
void write_headers(core::json::Writer& w, const HeaderMap& headers);

// The phrase of the fixed table, or nothing for a status it lacks.
[[nodiscard]] std::optional<std::string_view> reason_phrase(long status);
[[nodiscard]] std::string_view reason_phrase_or_unknown(long status);

// Header names compared without case.
[[nodiscard]] bool same_name(std::string_view a, std::string_view b);
// The first value of a header.
[[nodiscard]] std::optional<std::string> header_value(const core::http::Headers& headers,
                                                      std::string_view name);

// A started request whose head has come. Bound to a Cancel while it lives.
class Response {
 public:
  Response(std::unique_ptr<core::http::Exchange> exchange, core::http::Head head,
           std::shared_ptr<Cancel> cancel);
  ~Response();
  Response(Response&&) noexcept = default;
  Response& operator=(Response&&) = delete;

  [[nodiscard]] core::http::Exchange& exchange() { return *m_exchange; }
  [[nodiscard]] const core::http::Head& head() const { return m_head; }

 private:
  std::unique_ptr<core::http::Exchange> m_exchange;
  core::http::Head m_head;
  std::shared_ptr<Cancel> m_cancel;
};
// Starts the request and waits for its head: the engine's text when it fails. A raised cancel
// ends it at once, before or after the head.
[[nodiscard]] std::expected<Response, std::string> send(
    core::http::Request request, std::shared_ptr<Cancel> cancel = {},
    std::size_t read_ahead = core::http::Exchange::default_read_ahead);
// The rest of the body, whole.
[[nodiscard]] std::expected<std::string, std::string> read_all(core::http::Exchange& exchange);

}  // namespace velqo::net

namespace velqo::core::json {

// Read by member name, a key given twice keeping its last value, or as an array of the six
// members in this order.
template <>
struct Record<net::FetchOptions> {
  using T = net::FetchOptions;
  static constexpr std::string_view name = "FetchOptions";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::sorted;
  static constexpr auto fields = std::make_tuple(
      field("method", &T::method), field("headers", &T::headers), field("body", &T::body),
      field("timeout", &T::timeout), field("follow_redirects", &T::follow_redirects),
      field("max_redirects", &T::max_redirects));
};

}  // namespace velqo::core::json
