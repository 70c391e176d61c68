#include "plugins/updater_http.hpp"

#include <memory>
#include <string_view>

#include "build_settings.hpp"
#include "config/origins.hpp"
#include "core/curl_handles.hpp"

namespace velqo::plugins::updater {
namespace {

using core::curl::EasyHandle;
using core::curl::global_init;
using core::curl::HeaderList;
using core::curl::write_abort;

constexpr long max_redirects = 5;

const char* protocols() {
  return config::development_build() ? "http,https" : "https";
}

bool header_text(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

// Everything the callbacks share with the transfer.
struct Transfer {
  EasyHandle easy;
  HeaderList headers;
  char error[CURL_ERROR_SIZE] = {};
  const Receiver* receiver = nullptr;
  std::string* body = nullptr;  // when kept in memory
  std::uint64_t limit = 0;      // of the body's length
  std::uint64_t received = 0;   // bytes handed to the receiver
  bool started = false;
  std::optional<std::string> failure;  // why the transfer was ended from here

  [[nodiscard]] long status() const {
    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  [[nodiscard]] std::string too_large() const {
    return "the package is larger than " + std::to_string(limit) + " bytes";
  }

  // Tells the receiver the length, unless it is more than the receiver may take.
  [[nodiscard]] bool start() {
    if (started) return true;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && static_cast<std::uint64_t>(length) > limit) {
      failure = too_large();
      return false;
    }
    if (receiver != nullptr)
      receiver->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    return true;
  }

  static std::size_t on_write(char* data, std::size_t, std::size_t size, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    if (t.body != nullptr) {
      if (t.body->size() + size > t.limit) {
        t.failure = "the answer is larger than " + std::to_string(t.limit) + " bytes";
        return write_abort;
      }
      t.body->append(data, size);
      return size;
    }
    // A failed request's body is not the package.
    if (const long code = t.status(); code < 200 || code > 299) {
      t.failure = "the update server answered " + std::to_string(code);
      return write_abort;
    }
    if (!t.start()) return write_abort;
    // The length a server announces may be missing or untrue: the bytes count.
    if (size > t.limit - t.received) {
      t.failure = t.too_large();
      return write_abort;
    }
    t.received += size;
    if (auto taken = t.receiver->chunk({reinterpret_cast<const std::uint8_t*>(data), size});
        !taken) {
      t.failure = std::move(taken.error());
      return write_abort;
    }
    return size;
  }
};

std::expected<std::unique_ptr<Transfer>, std::string> prepare(const Request& request,
                                                              std::string_view accept) {
  if (!allowed_url(request.url))
    return std::unexpected("the update URL must be https: " + request.url);
  global_init();
  auto t = std::make_unique<Transfer>();
  t->easy.reset(curl_easy_init());
  if (!t->easy) return std::unexpected("cannot create the HTTP client");
  std::vector<std::string> lines = {"Accept: " + std::string(accept)};
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find(':') != std::string::npos || !header_text(name) ||
        !header_text(value))
      return std::unexpected("invalid header: " + name);
    // An empty value still sends the header ("Name;" is libcurl's way to say so).
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  for (const std::string& line : lines) {
    curl_slist* list = curl_slist_append(t->headers.get(), line.c_str());
    if (list == nullptr) return std::unexpected("cannot create the HTTP client");
    if (list != t->headers.get()) t->headers.reset(list);  // the first line makes the list
  }
  CURL* h = t->easy.get();
  const std::string agent = std::string(build::product_name) + "/" + std::string(build::version);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols());
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t->headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
  if (request.timeout)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  return t;
}

std::expected<void, std::string> perform(Transfer& t, std::string_view url) {
  const CURLcode rc = curl_easy_perform(t.easy.get());
  if (t.failure) return std::unexpected(*t.failure);
  if (rc != CURLE_OK) {
    const std::string detail = t.error[0] != '\0' ? t.error : curl_easy_strerror(rc);
    return std::unexpected("cannot reach " + std::string(url) + ": " + detail);
  }
  return {};
}

}  // namespace

bool allowed_url(std::string_view url) {
  return url.starts_with("https://") || (config::development_build() && url.starts_with("http://"));
}

std::expected<Response, std::string> get(const Request& request, std::size_t limit) {
  auto t = prepare(request, "application/json");
  if (!t) return std::unexpected(t.error());
  Response response;
  (*t)->body = &response.body;
  (*t)->limit = limit;
  if (auto done = perform(**t, request.url); !done) return std::unexpected(done.error());
  response.status = (*t)->status();
  return response;
}

std::expected<void, std::string> download(const Request& request, const Receiver& receiver,
                                          std::uint64_t limit) {
  auto t = prepare(request, "application/octet-stream");
  if (!t) return std::unexpected(t.error());
  (*t)->receiver = &receiver;
  (*t)->limit = limit;
  if (auto done = perform(**t, request.url); !done) return std::unexpected(done.error());
  if (const long code = (*t)->status(); code < 200 || code > 299)
    return std::unexpected("the update server answered " + std::to_string(code));
  // An empty package has no piece to start it.
  if (!(*t)->start()) return std::unexpected(*(*t)->failure);
  return {};
}

}  // namespace velqo::plugins::updater
