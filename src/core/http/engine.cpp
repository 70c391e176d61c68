#include "core/http/engine.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <unordered_map>

#include "core/guarded.hpp"
#include "core/http/curl_handles.hpp"
#include "core/immortal.hpp"

namespace velqo::core::http {

namespace {

using curl::EasyHandle;
using curl::write_abort;

// The CA store is read once and kept this long (libcurl keeps it only while CAPATH is unset).
constexpr long ca_cache_seconds = 24 * 60 * 60;
// A redirect's own body is read and dropped up to this much (so that its connection can be
// kept); past it the connection is closed instead.
constexpr std::size_t redirect_body_limit = 64 * 1024;
// Idle connections kept for reuse. libcurl's own default is four per request in flight, counted
// when a transfer ends: under a load that comes and goes it closes the connections it is about to
// need again (over https each new one is another handshake on the engine thread).
constexpr long kept_connections = 256;
// Bounds a wait that nothing else would end (libcurl's timers and wake-ups end it sooner).
constexpr int poll_limit_ms = 1000;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> scheme_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = lower(c);
  return scheme;
}

const char* protocol_list(Protocols protocols) {
  return protocols == Protocols::https_only ? "https" : "http,https";
}

// Scheme, host and port, for telling origins apart; nullopt when the URL does not parse.
std::optional<std::string> origin_of(const std::string& text) {
  curl::UrlHandle url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  std::string out;
  for (const auto& [part, flags] : {std::pair{CURLUPART_SCHEME, 0u}, std::pair{CURLUPART_HOST, 0u},
                                    std::pair{CURLUPART_PORT, unsigned{CURLU_DEFAULT_PORT}}}) {
    char* value = nullptr;
    if (curl_url_get(url.get(), part, &value, flags) != CURLUE_OK) return std::nullopt;
    const curl::Text owned(value);
    out += value;
    out += '\n';
  }
  for (char& c : out) c = lower(c);
  return out;
}

void remove_headers(Headers& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& header) {
    return std::ranges::any_of(names,
                               [&](std::string_view name) { return iequals(header.first, name); });
  });
}

bool sends_body(const Request& r) {
  return r.body || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
}

std::string system_ca_bundle() {
  curl::global_init();
  EasyHandle probe(curl_easy_init());
  char* path = nullptr;
  if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path)
    return path;
  return "/etc/ssl/certs/ca-certificates.crt";
}

}  // namespace

std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
  curl::UrlHandle url(curl_url());
  if (!url) return std::nullopt;
  constexpr unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), flags) != CURLUE_OK)
    return std::nullopt;
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  const curl::Text owned(text);
  return std::string(text);
}

std::expected<std::string, std::string> Handler::on_redirect(long, std::string_view target) {
  return std::string(target);
}

bool is_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

std::expected<void, std::string> check_header(std::string_view name, std::string_view value) {
  constexpr std::string_view splitting("\r\n\0", 3);
  if (!is_token(name)) return std::unexpected("invalid header name: " + std::string(name));
  if (value.find_first_of(splitting) != std::string_view::npos)
    return std::unexpected("invalid header value for " + std::string(name));
  return {};
}

// One request: its settings, its handler and what the engine thread knows of it. Everything
// but the two flags belongs to the engine thread.
struct Job {
  Engine::Impl* engine = nullptr;
  std::atomic<bool> cancelled{false};

  Request request;
  std::shared_ptr<Handler> handler;
  EasyHandle easy;
  curl::HeaderList header_lines;
  char error[CURL_ERROR_SIZE] = {};
  std::uint32_t hops = 0;
  // When the first hop began: Request::timeout bounds all hops together.
  std::chrono::steady_clock::time_point began{};
  // The response of the current hop, as its header lines come.
  Head head;
  bool head_complete = false;
  bool head_reported = false;
  // A redirect to follow once this hop is over, with the status that asked for it.
  std::optional<std::string> next_url;
  long redirect_status = 0;
  std::size_t dropped = 0;  // body bytes of a redirect, read and dropped
  std::optional<Failure> failure;
  bool pause_next = false;  // the handler asked to hold the body from its next piece
  bool paused = false;      // libcurl holds the body
  bool ended = false;

  void report_head() {
    if (head_reported || cancelled) return;
    head_reported = true;
    if (head.status == 0) curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &head.status);
    handler->on_head(std::move(head));
    head = {};
  }

  void end(std::expected<void, Failure> result) {
    if (ended) return;
    ended = true;
    // Dropped here: a handler that holds its own Transfer would otherwise keep itself alive.
    std::shared_ptr<Handler> h = std::move(handler);
    h->on_end(std::move(result));
  }

  void on_header_line(std::string_view line);
  [[nodiscard]] std::size_t on_body(char* data, std::size_t size);

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self) {
    auto& job = *static_cast<Job*>(self);
    if (job.cancelled) return 0;
    job.on_header_line(std::string_view(data, size * count));
    return job.failure ? 0 : size * count;
  }
  static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Job*>(self)->on_body(data, size * count);
  }
  static int progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Job*>(self)->cancelled ? 1 : 0;
  }
};

void Job::on_header_line(std::string_view line) {
  if (head_complete) return;  // trailers of a chunked body
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response: interim ones (1xx) may come before the final one.
    head.headers.clear();
    head.reason.clear();
    const std::size_t code_at = line.find(' ');
    if (code_at == std::string_view::npos) return;
    const std::string_view rest = line.substr(code_at + 1);
    const std::size_t reason_at = rest.find(' ');
    if (reason_at != std::string_view::npos)
      head.reason = std::string(trim(rest.substr(reason_at + 1)));
    return;
  }
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    // An interim response, or a proxy's answer to CONNECT, which sets no code.
    if (code < 200) return;
    head.status = code;
    head_complete = true;
    head.url = request.url;
    bool chunked = false;
    for (const auto& [name, value] : head.headers) {
      if (iequals(name, "transfer-encoding")) chunked = true;
      if (!iequals(name, "content-length")) continue;
      std::uint64_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc{} && end == value.data() + value.size()) head.content_length = length;
    }
    if (chunked) head.content_length.reset();

    const auto location = std::ranges::find_if(
        head.headers, [](const auto& header) { return iequals(header.first, "location"); });
    // With no redirect allowed, a redirect is the response unless it is to fail.
    if (!is_redirect(code) || location == head.headers.end() ||
        (request.max_redirects == 0 && request.too_many == TooManyRedirects::respond)) {
      report_head();
      return;
    }
    if (hops >= request.max_redirects) {
      if (request.too_many == TooManyRedirects::fail)
        failure =
            Failure{Failure::Kind::transfer,
                    "Maximum (" + std::to_string(request.max_redirects) + ") redirects followed"};
      else
        report_head();
      return;
    }
    const std::optional<std::string> target = resolve_url(request.url, location->second);
    if (!target) {
      failure = Failure{Failure::Kind::refused, "invalid redirect location: " + location->second};
      return;
    }
    auto next = handler->on_redirect(code, *target);
    if (!next) {
      failure = Failure{Failure::Kind::refused, std::move(next.error())};
      return;
    }
    next_url = std::move(*next);
    redirect_status = code;
    return;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // A folded line continues the value before it.
    if (!head.headers.empty()) {
      std::string& value = head.headers.back().second;
      if (!value.empty()) value += ' ';
      value += trim(line);
    }
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                            std::string(trim(line.substr(colon + 1))));
}

std::size_t Job::on_body(char* data, std::size_t size) {
  if (cancelled || failure) return write_abort;
  if (next_url) {
    dropped += size;
    return dropped > redirect_body_limit ? write_abort : size;
  }
  report_head();
  if (pause_next) {
    pause_next = false;
    paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (handler->on_body(std::string_view(data, size)) == Flow::pause) pause_next = true;
  return size;
}

struct Engine::Impl {
  explicit Impl(Options o) : options(std::move(o)) {
    curl::global_init();
    if (options.ca_bundle.empty()) options.ca_bundle = system_ca_bundle();
    multi.reset(curl_multi_init());
    if (multi) curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kept_connections);
    share.reset(curl_share_init());
    if (share) curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    thread = std::thread([this] { run(); });
  }

  Options options;
  curl::MultiHandle multi;
  curl::ShareHandle share;
  // What other threads hand to the engine thread.
  struct Posted {
    std::vector<std::move_only_function<void()>> queue;
    bool stopping = false;
  };
  Guarded<Posted> posted;
  std::unordered_map<CURL*, std::shared_ptr<Job>> active;
  std::thread thread;
  std::atomic<std::thread::id> thread_id;

  void post(std::move_only_function<void()> fn) {
    posted.with([&](Posted& p) { p.queue.push_back(std::move(fn)); });
    // The engine thread itself looks at the queue before it waits again: no wake-up needed.
    if (thread_id.load(std::memory_order_relaxed) != std::this_thread::get_id())
      curl_multi_wakeup(multi.get());
  }

  void run() {
    thread_id = std::this_thread::get_id();
    for (;;) {
      std::vector<std::move_only_function<void()>> ops;
      bool stop = false;
      posted.with([&](Posted& p) {
        ops.swap(p.queue);
        stop = p.stopping;
      });
      for (auto& op : ops) op();
      if (stop) break;
      int running = 0;
      curl_multi_perform(multi.get(), &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto it = active.find(message->easy_handle);
        if (it == active.end()) continue;
        const std::shared_ptr<Job> job = it->second;
        hop_done(*job, message->data.result);
      }
      const bool queued = posted.with([](const Posted& p) { return !p.queue.empty(); });
      if (!queued) curl_multi_poll(multi.get(), nullptr, 0, poll_limit_ms, nullptr);
    }
    // Whatever is left hears its end.
    for (;;) {
      std::vector<std::move_only_function<void()>> ops;
      posted.with([&](Posted& p) { ops.swap(p.queue); });
      if (ops.empty()) break;
      for (auto& op : ops) op();
    }
    while (!active.empty()) {
      const std::shared_ptr<Job> job = active.begin()->second;
      detach(*job);
      job->end(std::unexpected(Failure{Failure::Kind::cancelled, "cancelled"}));
    }
  }

  void begin(const std::shared_ptr<Job>& job) {
    const bool stop = posted.with([](const Posted& p) { return p.stopping; });
    if (job->cancelled || stop) {
      job->end(std::unexpected(Failure{Failure::Kind::cancelled, "cancelled"}));
      return;
    }
    job->began = std::chrono::steady_clock::now();
    start_hop(job);
  }

  void detach(Job& job) {
    if (!job.easy) return;
    curl_multi_remove_handle(multi.get(), job.easy.get());
    active.erase(job.easy.get());
    job.easy.reset();
  }

  void start_hop(const std::shared_ptr<Job>& job) {
    Job& j = *job;
    j.easy.reset(curl_easy_init());
    j.head = {};
    j.head_complete = false;
    j.next_url.reset();
    j.dropped = 0;
    j.pause_next = false;
    j.paused = false;
    j.error[0] = '\0';
    if (!j.easy) {
      j.end(std::unexpected(Failure{Failure::Kind::transfer, "cannot create the HTTP client"}));
      return;
    }
    if (auto set = configure(j); !set) {
      j.easy.reset();
      j.end(std::unexpected(Failure{Failure::Kind::transfer, std::move(set.error())}));
      return;
    }
    if (const CURLMcode added = curl_multi_add_handle(multi.get(), j.easy.get());
        added != CURLM_OK) {
      j.easy.reset();
      j.end(std::unexpected(Failure{Failure::Kind::transfer, curl_multi_strerror(added)}));
      return;
    }
    active.emplace(j.easy.get(), job);
  }

  std::expected<void, std::string> configure(Job& j) {
    CURL* h = j.easy.get();
    const Request& r = j.request;
    CURLcode failed = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (failed == CURLE_OK) failed = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, protocol_list(r.protocols));
    set(CURLOPT_REDIR_PROTOCOLS_STR, protocol_list(r.protocols));
    // Redirects are followed here, hop by hop, so that each is checked before it is followed.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, options.ca_bundle.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CA_CACHE_TIMEOUT, ca_cache_seconds);
    if (share) set(CURLOPT_SHARE, share.get());
    set(CURLOPT_TCP_NODELAY, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
    const long stall_seconds =
        std::max(1L, static_cast<long>((r.stall_timeout.count() + 999) / 1000));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, stall_seconds);
    if (r.timeout) {
      using std::chrono::milliseconds;
      const auto spent =
          std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - j.began);
      const milliseconds left = *r.timeout - spent;
      // libcurl reads 0 as "no limit".
      if (left <= milliseconds::zero())
        return std::unexpected("Operation timed out after " + std::to_string(spent.count()) +
                               " milliseconds with 0 bytes received");
      set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    if (!r.user_agent.empty()) set(CURLOPT_USERAGENT, r.user_agent.c_str());
    if (r.buffer_size != 0) set(CURLOPT_BUFFERSIZE, static_cast<long>(r.buffer_size));
    if (r.path_as_is) set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_ERRORBUFFER, j.error);
    set(CURLOPT_PRIVATE, static_cast<void*>(&j));
    set(CURLOPT_HEADERFUNCTION, &Job::header_callback);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&j));
    set(CURLOPT_WRITEFUNCTION, &Job::write_callback);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&j));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &Job::progress_callback);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&j));

    const bool body = sends_body(r);
    if (r.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (body) {
      static constexpr char empty[] = "";
      const bool has_bytes = r.body && !r.body->empty();
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(has_bytes ? r.body->size() : 0));
      set(CURLOPT_POSTFIELDS, has_bytes ? r.body->data() : empty);
      if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else if (r.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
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
    bool has_accept = false;
    for (const auto& [name, value] : r.headers) {
      has_content_type = has_content_type || iequals(name, "content-type");
      has_accept = has_accept || iequals(name, "accept");
      // "Name;" is how libcurl sends a header with an empty value.
      append(value.empty() ? name + ";" : name + ": " + value);
    }
    // libcurl's own defaults: "Accept: */*", a form type for any body and a wait for
    // "100 Continue". A request carries the headers its caller gave and no others.
    if (!has_accept) append("Accept:");
    if (body && !has_content_type) append("Content-Type:");
    append("Expect:");
    j.header_lines.reset(list);
    if (list_failed) return std::unexpected(std::string("out of memory"));
    set(CURLOPT_HTTPHEADER, j.header_lines.get());
    if (failed != CURLE_OK)
      return std::unexpected("could not set up the request: " +
                             std::string(curl_easy_strerror(failed)));
    return {};
  }

  void hop_done(Job& j, CURLcode code) {
    const std::shared_ptr<Job> job = active.at(j.easy.get());
    if (j.cancelled) {
      detach(j);
      j.end(std::unexpected(Failure{Failure::Kind::cancelled, "cancelled"}));
      return;
    }
    if (j.next_url) {
      detach(j);
      follow(j);
      start_hop(job);
      return;
    }
    if (j.failure) {
      detach(j);
      j.end(std::unexpected(std::move(*j.failure)));
      return;
    }
    if (code == CURLE_OK) {
      j.report_head();
      detach(j);
      j.end({});
      return;
    }
    std::string text = j.error[0] != '\0' ? std::string(j.error) : curl_easy_strerror(code);
    detach(j);
    j.end(std::unexpected(Failure{Failure::Kind::transfer, trimmed(std::move(text))}));
  }

  // The request of the next hop, as a browser makes it: 303 turns into GET, and so do 301 and
  // 302 after a POST; the body and the headers that describe it go with the old method, and
  // credentials meant for one origin are not handed to another.
  static void follow(Job& j) {
    Request& r = j.request;
    const long status = j.redirect_status;
    if ((status == 303 && r.method != "HEAD") ||
        ((status == 301 || status == 302) && r.method == "POST")) {
      r.method = "GET";
      r.body.reset();
      remove_headers(r.headers, {"content-type", "content-length", "content-encoding",
                                 "content-language", "content-location"});
    }
    std::string next = std::move(*j.next_url);
    j.next_url.reset();
    const auto from = origin_of(r.url);
    if (!from || from != origin_of(next)) remove_headers(r.headers, {"authorization"});
    r.url = std::move(next);
    ++j.hops;
  }

  void cancel(const std::shared_ptr<Job>& job) {
    if (job->ended) return;
    if (job->easy) detach(*job);
    job->end(std::unexpected(Failure{Failure::Kind::cancelled, "cancelled"}));
  }

  void resume(Job& j) {
    if (j.ended || !j.easy) return;
    j.pause_next = false;
    if (!j.paused) return;
    j.paused = false;
    // May hand the held body to the handler at once, which may pause it again.
    curl_easy_pause(j.easy.get(), CURLPAUSE_CONT);
  }
};

void Transfer::resume() const {
  if (!m_job) return;
  m_job->engine->post([job = m_job] { job->engine->resume(*job); });
}

void Transfer::cancel() const {
  if (!m_job) return;
  m_job->cancelled = true;
  m_job->engine->post([job = m_job] { job->engine->cancel(job); });
}

Engine::Engine(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

Engine::~Engine() {
  m_impl->posted.with([](Impl::Posted& p) { p.stopping = true; });
  curl_multi_wakeup(m_impl->multi.get());
  m_impl->thread.join();
}

std::expected<Transfer, std::string> Engine::start(Request request,
                                                   std::shared_ptr<Handler> handler) {
  const std::optional<std::string> scheme = scheme_of(request.url);
  const bool allowed =
      scheme &&
      (*scheme == "https" || (*scheme == "http" && request.protocols == Protocols::http_and_https));
  if (!allowed)
    return std::unexpected("unsupported URL scheme `" + scheme.value_or("") + "` in " +
                           request.url);
  for (const auto& [name, value] : request.headers)
    if (auto checked = check_header(name, value); !checked) return std::unexpected(checked.error());
  auto job = std::make_shared<Job>();
  job->engine = m_impl.get();
  job->request = std::move(request);
  job->handler = std::move(handler);
  m_impl->post([job] { job->engine->begin(job); });
  return Transfer(std::move(job));
}

void Engine::post(std::move_only_function<void()> fn) {
  m_impl->post(std::move(fn));
}

bool Engine::on_engine_thread() const {
  return m_impl->thread_id.load() == std::this_thread::get_id();
}

namespace {
Guarded<Engine::Options> shared_options;
}  // namespace

Engine& shared_engine() {
  static Immortal<Engine> engine(shared_options.get());
  return *engine;
}

void configure_shared_engine(Engine::Options options) {
  shared_options.set(std::move(options));
}

}  // namespace velqo::core::http
