#include "plugins/http_request.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "core/curl_handles.hpp"

namespace velqo::plugins::http {
namespace {

using core::curl::global_init;
using core::curl::write_abort;

// The wait for the network also ends for libcurl's own timers and at once for cancel(); this
// only bounds a wait that nothing else would end.
constexpr int poll_timeout_ms = 30'000;

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_token_char);
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string without_fragment(std::string href) {
  if (const std::size_t hash = href.find('#'); hash != std::string::npos) href.resize(hash);
  return href;
}

bool same_origin(const config::Url& a, const config::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

void remove_headers(HeaderList& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& header) {
    return std::ranges::any_of(names,
                               [&](std::string_view name) { return iequals(header.first, name); });
  });
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `location` resolved against `base`, as libcurl reads URLs.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  core::curl::UrlHandle url(curl_url());
  if (!url) return std::nullopt;
  constexpr unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), flags) != CURLUE_OK)
    return std::nullopt;
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  const core::curl::Text owned(text);
  return std::string(text);
}

}  // namespace

std::expected<void, std::string> check_method(std::string_view method) {
  if (is_token(method)) return {};
  return std::unexpected("invalid HTTP method: " + std::string(method));
}

std::expected<void, std::string> check_header(std::string_view name, std::string_view value) {
  if (!is_token(name)) return std::unexpected("invalid header name: " + std::string(name));
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return std::unexpected("invalid header value for " + std::string(name));
  return {};
}

struct Request::Curl {
  Curl() {
    global_init();
    multi.reset(curl_multi_init());
    easy.reset(curl_easy_init());
    if (!multi || !easy) throw std::runtime_error("could not start an HTTP transfer");
  }
  ~Curl() {
    if (attached) curl_multi_remove_handle(multi.get(), easy.get());
  }
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;

  core::curl::MultiHandle multi;
  core::curl::EasyHandle easy;
  // Not the plugin's HeaderList: the lines as libcurl sends them.
  core::curl::HeaderList headers;
  bool attached = false;
  char error[CURL_ERROR_SIZE] = {};
};

Request::Request(RequestSpec spec) : m_spec(std::move(spec)), m_curl(std::make_unique<Curl>()) {}

Request::~Request() = default;

void Request::cancel() {
  m_cancelled = true;
  curl_multi_wakeup(m_curl->multi.get());
}

bool Request::ended() {
  std::lock_guard lock(m_stage_mutex);
  return m_stage == Stage::ended;
}

std::expected<void, std::string> Request::enter(Stage from, Stage to, std::string_view refusal) {
  std::lock_guard lock(m_stage_mutex);
  if (m_stage != from) return std::unexpected(std::string(refusal));
  m_stage = to;
  return {};
}

std::expected<ResponseHead, std::string> Request::send(const UrlCheck& check) {
  if (auto entered = enter(Stage::created, Stage::sending, "request already sent"); !entered)
    return std::unexpected(entered.error());
  auto result = [&]() -> std::expected<ResponseHead, std::string> {
    auto checked = check(m_spec.url.href());
    if (!checked) return std::unexpected(checked.error());
    m_spec.url = *std::move(checked);
    for (std::uint32_t hops = 0;; ++hops) {
      if (auto started = start_hop(); !started) return std::unexpected(started.error());
      if (auto driven = drive([&] { return m_head_done; }); !driven)
        return std::unexpected(driven.error());
      if (!m_head_done) return std::unexpected(transfer_error());
      if (!is_redirect(m_head.status) || hops >= m_spec.max_redirections) return m_head;
      const auto location = std::ranges::find_if(
          m_head.headers, [](const auto& header) { return iequals(header.first, "location"); });
      if (location == m_head.headers.end()) return m_head;
      if (auto followed = follow(location->second, check); !followed)
        return std::unexpected(followed.error());
    }
  }();
  std::lock_guard lock(m_stage_mutex);
  m_stage = result ? Stage::sent : Stage::ended;
  return result;
}

std::expected<void, std::string> Request::read_body(const BodySink& sink) {
  {
    std::lock_guard lock(m_stage_mutex);
    if (m_stage == Stage::created || m_stage == Stage::sending)
      return std::unexpected(std::string("request not sent"));
    if (m_stage != Stage::sent) return std::unexpected(std::string("response body already read"));
    m_stage = Stage::reading;
  }
  m_sink = &sink;
  auto result = [&]() -> std::expected<void, std::string> {
    if (m_cancelled) return std::unexpected(std::string(cancelled_text));
    if (!m_finished) {
      // The body that arrived with the head waits in libcurl; this delivers it.
      curl_easy_pause(m_curl->easy.get(), CURLPAUSE_CONT);
      if (m_sink_error) return std::unexpected(*m_sink_error);
      // Each round hands on what it read, so a slow body reaches the page as it comes.
      auto driven = drive([&] {
        (void)flush();
        return false;
      });
      if (!driven) return driven;
    }
    if (m_result != CURLE_OK) return std::unexpected(transfer_error());
    return flush();
  }();
  m_sink = nullptr;
  m_chunk.clear();
  std::lock_guard lock(m_stage_mutex);
  m_stage = Stage::ended;
  return result;
}

std::expected<void, std::string> Request::start_hop() {
  Curl& c = *m_curl;
  CURL* easy = c.easy.get();
  if (c.attached) {
    curl_multi_remove_handle(c.multi.get(), easy);
    c.attached = false;
  }
  curl_easy_reset(easy);
  m_head = ResponseHead{};
  m_head.url = without_fragment(m_spec.url.href());
  m_head_done = false;
  m_finished = false;
  m_result = CURLE_OK;
  c.error[0] = '\0';

  CURLcode failed = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (failed == CURLE_OK) failed = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, m_head.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Every hop is checked against the scope here, so libcurl never follows one itself.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOSIGNAL, 1L);
  // The URL is already in its parsed form; sent as it stands it reaches what the scope judged.
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_BUFFERSIZE, static_cast<long>(body_chunk_size));
  set(CURLOPT_ERRORBUFFER, c.error);
  set(CURLOPT_HEADERFUNCTION, &Request::header_callback);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_WRITEFUNCTION, &Request::body_callback);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  if (m_spec.connect_timeout)
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_spec.connect_timeout->count()));

  const std::string& method = m_spec.method;
  const bool sends_body = m_spec.body || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    static constexpr char empty[] = "";
    const bool has_bytes = m_spec.body && !m_spec.body->empty();
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(has_bytes ? m_spec.body->size() : 0));
    set(CURLOPT_POSTFIELDS, has_bytes ? static_cast<const void*>(m_spec.body->data())
                                      : static_cast<const void*>(empty));
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist* list = nullptr;
  bool list_failed = false;
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr)
      list_failed = true;
    else
      list = grown;
  };
  bool has_content_type = false;
  for (const auto& [name, value] : m_spec.headers) {
    has_content_type = has_content_type || iequals(name, "content-type");
    // "Name;" is how libcurl sends a header with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl's own defaults: a form type for any body and a wait for "100 Continue".
  if (sends_body && !has_content_type) append("Content-Type:");
  append("Expect:");
  c.headers.reset(list);
  if (list_failed) return std::unexpected(std::string("out of memory"));
  set(CURLOPT_HTTPHEADER, c.headers.get());

  if (failed != CURLE_OK)
    return std::unexpected("could not set up the request: " +
                           std::string(curl_easy_strerror(failed)));
  if (CURLMcode added = curl_multi_add_handle(c.multi.get(), easy); added != CURLM_OK)
    return std::unexpected(std::string(curl_multi_strerror(added)));
  c.attached = true;
  return {};
}

template <class Reached>
std::expected<void, std::string> Request::drive(Reached&& reached) {
  CURLM* multi = m_curl->multi.get();
  for (;;) {
    if (m_cancelled) return std::unexpected(std::string(cancelled_text));
    int running = 0;
    if (CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK)
      return std::unexpected(std::string(curl_multi_strerror(code)));
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      m_finished = true;
      m_result = message->data.result;
    }
    const bool done = reached();
    if (m_sink_error) return std::unexpected(*m_sink_error);
    if (done || m_finished) return {};
    if (CURLMcode code = curl_multi_poll(multi, nullptr, 0, poll_timeout_ms, nullptr);
        code != CURLM_OK)
      return std::unexpected(std::string(curl_multi_strerror(code)));
  }
}

std::string Request::transfer_error() const {
  if (m_curl->error[0] != '\0') return m_curl->error;
  if (m_result != CURLE_OK) return curl_easy_strerror(static_cast<CURLcode>(m_result));
  return "no response from " + m_head.url;
}

std::expected<void, std::string> Request::follow(std::string_view location, const UrlCheck& check) {
  const std::optional<std::string> target = resolve(m_head.url, std::string(location));
  if (!target) return std::unexpected("invalid redirect location: " + std::string(location));
  auto next = check(*target);
  if (!next) return std::unexpected(next.error());

  // As a browser does: 303 turns into GET, and so do 301 and 302 after a POST; the body and
  // the headers that describe it go with the old method.
  const long status = m_head.status;
  if ((status == 303 && m_spec.method != "HEAD") ||
      ((status == 301 || status == 302) && m_spec.method == "POST")) {
    m_spec.method = "GET";
    m_spec.body.reset();
    remove_headers(m_spec.headers, {"content-type", "content-length", "content-encoding",
                                    "content-language", "content-location"});
  }
  // Credentials meant for one origin are not handed to another.
  if (!same_origin(m_spec.url, *next)) remove_headers(m_spec.headers, {"authorization"});
  m_spec.url = *std::move(next);
  return {};
}

std::size_t Request::header_callback(char* data, std::size_t size, std::size_t count, void* self) {
  static_cast<Request*>(self)->on_header_line(std::string_view(data, size * count));
  return size * count;
}

std::size_t Request::body_callback(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Request*>(self)->on_body(data, size * count);
}

void Request::on_header_line(std::string_view line) {
  if (m_head_done) return;  // trailers of a chunked body
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response: an interim one (1xx) may come before the final one.
    m_head.headers.clear();
    m_head.status_text.clear();
    const std::size_t code_at = line.find(' ');
    if (code_at == std::string_view::npos) return;
    const std::string_view rest = line.substr(code_at + 1);
    const std::size_t reason_at = rest.find(' ');
    if (reason_at != std::string_view::npos)
      m_head.status_text = std::string(trim(rest.substr(reason_at + 1)));
    return;
  }
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(m_curl->easy.get(), CURLINFO_RESPONSE_CODE, &code);
    // An interim response (1xx), or a proxy's answer to CONNECT, which sets no code.
    if (code < 200) return;
    m_head.status = code;
    m_head_done = true;
    return;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // A folded line continues the value before it.
    if (!m_head.headers.empty()) {
      std::string& value = m_head.headers.back().second;
      if (!value.empty()) value += ' ';
      value += trim(line);
    }
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  m_head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                              std::string(trim(line.substr(colon + 1))));
}

std::size_t Request::on_body(const char* data, std::size_t size) {
  // Before the body is asked for, libcurl keeps what came and stops reading the socket.
  if (m_sink == nullptr) return CURL_WRITEFUNC_PAUSE;
  std::size_t taken = 0;
  while (taken < size) {
    if (m_chunk.capacity() < body_chunk_size) m_chunk.reserve(body_chunk_size);
    const std::size_t part = std::min(size - taken, body_chunk_size - m_chunk.size());
    m_chunk.insert(m_chunk.end(), data + taken, data + taken + part);
    taken += part;
    if (m_chunk.size() == body_chunk_size && !flush()) return write_abort;
  }
  return size;
}

std::expected<void, std::string> Request::flush() {
  if (m_chunk.empty() || m_sink == nullptr || m_sink_error) return {};
  core::json::Bytes chunk = std::move(m_chunk);
  m_chunk = {};
  auto sent = (*m_sink)(std::move(chunk));
  if (!sent) m_sink_error = sent.error();
  return sent;
}

}  // namespace velqo::plugins::http
