// Owners of libcurl handles and the few libcurl settings every transfer in the program shares.
// Header-only, for the engine alone: nothing outside core/http includes it.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <mutex>

namespace velqo::core::curl {

// Returned from a write callback to abort the transfer (libcurl before 7.87 lacks the name;
// any count other than the one passed in has the same effect there).
#ifdef CURL_WRITEFUNC_ERROR
inline constexpr std::size_t write_abort = CURL_WRITEFUNC_ERROR;
#else
inline constexpr std::size_t write_abort = 0;
#endif

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ShareDeleter {
  void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* t) const { curl_free(t); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
// A string libcurl allocated (curl_url_get and the like).
using Text = std::unique_ptr<char, TextDeleter>;

// libcurl's global setup, done once before the first handle is made.
inline void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace velqo::core::curl
