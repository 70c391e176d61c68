#include "gateway/llm/transfer.hpp"

#include <cctype>
#include <utility>

#include "core/curl_handles.hpp"

namespace velqo::gateway::llm {

namespace {

using core::curl::EasyHandle;
using core::curl::global_init;
using core::curl::HeaderList;
using core::curl::MultiHandle;
using core::curl::write_abort;

bool is_header_value(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The URL's scheme must be http or https; file: and every other scheme is refused before
// anything is sent, whatever libcurl itself would allow.
std::optional<std::string> refuse_url(std::string_view url) {
  const std::size_t colon = url.find(':');
  bool named = colon != std::string_view::npos && colon > 0 &&
               std::isalpha(static_cast<unsigned char>(url[0]));
  for (std::size_t i = 0; named && i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    named = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  if (!named) return "URL without a scheme (only http and https are allowed)";
  const std::string_view scheme = url.substr(0, colon);
  if (iequals(scheme, "http") || iequals(scheme, "https")) return std::nullopt;
  return "unsupported URL scheme `" + std::string(scheme) + "` (only http and https are allowed)";
}

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace

HttpClient HttpClient::with_bearer(std::string_view api_key) {
  HttpClient client;
  std::string value = "Bearer " + std::string(api_key);
  if (is_header_value(value)) client.m_authorization = std::move(value);
  return client;
}

struct Transfer::Impl {
  Impl(TransferSink& s, HttpRequest r) : sink(s), request(std::move(r)) {}
  ~Impl() {
    if (multi && easy) curl_multi_remove_handle(multi.get(), easy.get());
  }

  TransferSink& sink;
  HttpRequest request;
  MultiHandle multi;
  EasyHandle easy;
  HeaderList headers;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::atomic<bool> stopping{false};
  bool waited_once = false;  // the first step sends without waiting
  bool ended = false;
  bool head_reported = false;
  bool location_seen = false;  // the response being read names a redirect target

  void report_head() {
    if (head_reported) return;
    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    head_reported = true;
    sink.on_head(static_cast<unsigned>(code));
  }

  void finish(CURLcode code) {
    ended = true;
    // Stopped by its owner, who has gone away: the abort is no failure to report or log.
    if (stopping && code != CURLE_OK) return;
    if (code == CURLE_OK) {
      report_head();
      sink.on_end(std::nullopt);
      return;
    }
    std::string text =
        error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    sink.on_end(trimmed(std::move(text)));
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Impl*>(user);
    const std::size_t length = size * count;
    if (self.stopping) return 0;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      self.location_seen = false;
    } else if (line == "\r\n" || line == "\n") {
      // The end of a header block. Interim responses and redirects that libcurl follows are
      // not the response; the first other block is.
      long code = 0;
      curl_easy_getinfo(self.easy.get(), CURLINFO_RESPONSE_CODE, &code);
      const bool interim = code >= 100 && code < 200;
      const bool followed = code >= 300 && code < 400 && self.location_seen;
      if (!interim && !followed) self.report_head();
    } else if (line.size() > 9 && iequals(line.substr(0, 9), "location:")) {
      self.location_seen = true;
    }
    return length;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Impl*>(user);
    if (self.stopping) return write_abort;
    self.report_head();
    self.sink.on_body(std::string_view(data, size * count));
    return size * count;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Impl*>(user)->stopping ? 1 : 0;
  }
};

Transfer::Transfer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Transfer::~Transfer() = default;

std::expected<std::unique_ptr<Transfer>, std::string> Transfer::open(const HttpClient& client,
                                                                     HttpRequest request,
                                                                     TransferSink& sink) {
  if (auto refused = refuse_url(request.url)) return std::unexpected(std::move(*refused));
  global_init();
  auto impl = std::make_unique<Impl>(sink, std::move(request));
  impl->easy.reset(curl_easy_init());
  impl->multi.reset(curl_multi_init());
  if (!impl->easy || !impl->multi) return std::unexpected("cannot create the HTTP client");
  CURL* h = impl->easy.get();
  const HttpRequest& r = impl->request;

  // An empty value still sends the header, empty ("Name;" is libcurl's way to say so).
  std::string authorization = client.authorization().empty()
                                  ? std::string("Authorization;")
                                  : "Authorization: " + client.authorization();
  curl_slist* list = curl_slist_append(nullptr, authorization.c_str());
  if (r.method == HttpMethod::post) {
    list = list ? curl_slist_append(list, "Content-Type: application/json") : nullptr;
    // No "Expect: 100-continue" round trip before larger bodies.
    list = list ? curl_slist_append(list, "Expect:") : nullptr;
  }
  if (list == nullptr) return std::unexpected("cannot create the HTTP client");
  impl->headers.reset(list);

  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, impl->headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl->error_buffer);
  if (r.method == HttpMethod::post) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.json_body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.json_body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, impl.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, impl.get());
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, impl.get());
  if (curl_multi_add_handle(impl->multi.get(), h) != CURLM_OK)
    return std::unexpected("cannot create the HTTP client");
  return std::unique_ptr<Transfer>(new Transfer(std::move(impl)));
}

bool Transfer::step() {
  Impl& s = *m_impl;
  if (s.ended) return false;
  if (s.waited_once) {
    // Bounded so that a lost wake-up could never hold the thread for long.
    curl_multi_poll(s.multi.get(), nullptr, 0, 1000, nullptr);
  }
  s.waited_once = true;
  int running = 0;
  const CURLMcode performed = curl_multi_perform(s.multi.get(), &running);
  if (performed != CURLM_OK) {
    s.ended = true;
    s.sink.on_end(std::string(curl_multi_strerror(performed)));
    return false;
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(s.multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE) {
      s.finish(message->data.result);
      return false;
    }
  }
  return true;
}

void Transfer::wake() {
  curl_multi_wakeup(m_impl->multi.get());
}

void Transfer::stop() {
  m_impl->stopping = true;
}

void TransferControl::stop() {
  std::unique_lock lock(m_mutex);
  m_stopped = true;
  if (m_transfer != nullptr) {
    m_transfer->stop();
    m_transfer->wake();
  }
  m_changed.notify_all();
  if (m_callback_thread == std::this_thread::get_id()) return;
  m_changed.wait(lock, [&] { return m_callback_thread == std::thread::id{}; });
}

void TransferControl::attach(Transfer* transfer) {
  std::lock_guard lock(m_mutex);
  m_transfer = transfer;
  if (m_stopped && transfer != nullptr) transfer->stop();
}

void TransferControl::detach() {
  std::lock_guard lock(m_mutex);
  m_transfer = nullptr;
}

void run_transfer(Transfer& transfer, TransferControl& control) {
  while (!control.stopped() && transfer.step()) {
  }
}

}  // namespace velqo::gateway::llm
