#include "platform/gtk/asset_protocol.hpp"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "platform/gtk/gobject_ptr.hpp"

// A stream that ends after a number of bytes of another stream: the answer to a closed byte
// range, so that a large range is streamed from the file rather than read into memory.
struct VelqoBoundedStream {
  GInputStream parent;
  GInputStream* base;
  guint64 remaining;
};
struct VelqoBoundedStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(VelqoBoundedStream, velqo_bounded_stream, G_TYPE_INPUT_STREAM)

namespace {

VelqoBoundedStream* bounded(gpointer stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, velqo_bounded_stream_get_type(), VelqoBoundedStream);
}

gssize bounded_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                    GError** error) {
  VelqoBoundedStream* self = bounded(stream);
  const gsize wanted = static_cast<gsize>(std::min<guint64>(count, self->remaining));
  if (wanted == 0) return 0;
  const gssize n = g_input_stream_read(self->base, buffer, wanted, cancellable, error);
  if (n > 0) self->remaining -= static_cast<guint64>(n);
  return n;
}

gboolean bounded_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
  VelqoBoundedStream* self = bounded(stream);
  return self->base == nullptr || g_input_stream_close(self->base, cancellable, error);
}

void bounded_dispose(GObject* object) {
  // The parent closes the stream (and so the file) first.
  G_OBJECT_CLASS(velqo_bounded_stream_parent_class)->dispose(object);
  g_clear_object(&bounded(object)->base);
}

}  // namespace

static void velqo_bounded_stream_class_init(VelqoBoundedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = bounded_dispose;
  G_INPUT_STREAM_CLASS(klass)->read_fn = bounded_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = bounded_close;
}

static void velqo_bounded_stream_init(VelqoBoundedStream* self) {
  self->base = nullptr;
  self->remaining = 0;
}

namespace velqo::platform::gtk {
namespace fs = std::filesystem;

namespace {

GObjectPtr<GInputStream> bounded_stream(GInputStream* base, std::uint64_t length) {
  auto* stream =
      static_cast<VelqoBoundedStream*>(g_object_new(velqo_bounded_stream_get_type(), nullptr));
  stream->base = G_INPUT_STREAM(g_object_ref(base));
  stream->remaining = length;
  return GObjectPtr<GInputStream>(G_INPUT_STREAM(stream));
}

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string mime_type_of(const fs::path& file) {
  gboolean uncertain = FALSE;
  GCharPtr type(g_content_type_guess(file.filename().c_str(), nullptr, 0, &uncertain));
  GCharPtr mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
  if (!mime) return "application/octet-stream";
  return mime.get();
}

SoupMessageHeaders* response_headers(const HeaderList& headers) {
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(out, name.c_str(), value.c_str());
  return out;
}

void finish(WebKitURISchemeRequest* request, GInputStream* body, std::uint64_t length,
            unsigned status, const std::string& mime_type, const HeaderList& headers) {
  auto response = adopt(webkit_uri_scheme_response_new(body, static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_status(response.get(), status, soup_status_get_phrase(status));
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), response_headers(headers));
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

bool is_head(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  return method != nullptr && std::string_view(method) == "HEAD";
}

GObjectPtr<GInputStream> empty_stream() {
  return adopt(g_memory_input_stream_new());
}

}  // namespace

std::optional<fs::path> asset_file_path(std::string_view uri) {
  GErrorPtr error;
  GError* raw_error = nullptr;
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_ENCODED, &raw_error);
  error.reset(raw_error);
  if (parsed == nullptr) return std::nullopt;
  const char* host = g_uri_get_host(parsed);
  const bool localhost = host != nullptr && std::string_view(host) == "localhost";
  GCharPtr decoded(localhost ? g_uri_unescape_string(g_uri_get_path(parsed), nullptr) : nullptr);
  g_uri_unref(parsed);
  if (!decoded) return std::nullopt;  // another host, a bad escape or an escaped NUL
  std::string_view path = decoded.get();
  // asset://localhost/%2Fhome%2Fa.txt names /home/a.txt; so does asset://localhost/home/a.txt.
  if (path.starts_with("//")) path.remove_prefix(1);
  if (!path.starts_with('/')) return std::nullopt;
  return fs::path(path);
}

RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header || size == 0) return {};
  std::string_view text = trim(*header);
  if (!text.starts_with("bytes=")) return {};
  text = trim(text.substr(6));
  if (text.find(',') != std::string_view::npos) return {};
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view first_text = trim(text.substr(0, dash));
  const std::string_view last_text = trim(text.substr(dash + 1));
  if (first_text.empty()) {
    // The last n bytes.
    auto suffix = number(last_text);
    if (!suffix) return {};
    if (*suffix == 0) return {RangeOutcome::unsatisfiable, 0, 0};
    const std::uint64_t length = std::min(*suffix, size);
    return {RangeOutcome::partial, size - length, length};
  }
  auto first = number(first_text);
  if (!first) return {};
  std::uint64_t last = size - 1;
  if (!last_text.empty()) {
    auto given = number(last_text);
    if (!given || *given < *first) return {};
    last = std::min(*given, size - 1);
  }
  if (*first >= size) return {RangeOutcome::unsatisfiable, 0, 0};
  return {RangeOutcome::partial, *first, last - *first + 1};
}

void serve_text(WebKitURISchemeRequest* request, unsigned status, std::string_view text,
                const HeaderList& extra) {
  serve_bytes(request, status, "text/plain; charset=utf-8", std::string(text), extra);
}

void serve_bytes(WebKitURISchemeRequest* request, unsigned status, std::string_view mime_type,
                 std::string body, const HeaderList& headers) {
  const std::uint64_t length = body.size();
  GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
  auto stream =
      is_head(request) ? empty_stream() : adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  finish(request, stream.get(), is_head(request) ? 0 : length, status, std::string(mime_type),
         headers);
}

void serve_file_part(WebKitURISchemeRequest* request, unsigned status, std::string_view mime_type,
                     core::UniqueFd fd, std::uint64_t offset, std::uint64_t length,
                     const HeaderList& headers) {
  if (is_head(request) || length == 0) {
    finish(request, empty_stream().get(), 0, status, std::string(mime_type), headers);
    return;
  }
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    serve_text(request, SOUP_STATUS_INTERNAL_SERVER_ERROR, "cannot seek in the file");
    return;
  }
  auto input = adopt(g_unix_input_stream_new(fd.release(), TRUE));
  auto body = bounded_stream(input.get(), length);
  finish(request, body.get(), length, status, std::string(mime_type), headers);
}

void serve_file(WebKitURISchemeRequest* request, const fs::path& file, const HeaderList& extra) {
  auto gfile = adopt(g_file_new_for_path(file.c_str()));
  GError* raw_error = nullptr;
  auto input = adopt(g_file_read(gfile.get(), nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!input) {
    const bool denied = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED);
    serve_text(request, denied ? SOUP_STATUS_FORBIDDEN : SOUP_STATUS_NOT_FOUND,
               error ? error->message : "not found", extra);
    return;
  }
  raw_error = nullptr;
  auto info = adopt(g_file_input_stream_query_info(input.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                   nullptr, &raw_error));
  error.reset(raw_error);
  if (!info) {
    serve_text(request, SOUP_STATUS_INTERNAL_SERVER_ERROR,
               error ? error->message : "cannot read the file", extra);
    return;
  }
  const auto size =
      static_cast<std::uint64_t>(std::max<goffset>(0, g_file_info_get_size(info.get())));

  std::optional<std::string_view> range_header;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* range = soup_message_headers_get_one(headers, "Range")) range_header = range;
  }
  const RangeAnswer range = parse_range(range_header, size);
  HeaderList headers = extra;
  headers.emplace_back("Accept-Ranges", "bytes");
  const std::string mime_type = mime_type_of(file);

  if (range.outcome == RangeOutcome::unsatisfiable) {
    headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    finish(request, empty_stream().get(), 0, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, mime_type,
           headers);
    return;
  }
  if (range.outcome == RangeOutcome::whole) {
    if (is_head(request)) {
      headers.emplace_back("Content-Length", std::to_string(size));
      finish(request, empty_stream().get(), 0, SOUP_STATUS_OK, mime_type, headers);
    } else {
      finish(request, G_INPUT_STREAM(input.get()), size, SOUP_STATUS_OK, mime_type, headers);
    }
    return;
  }
  headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range.first,
                                                    range.first + range.length - 1, size));
  if (is_head(request)) {
    headers.emplace_back("Content-Length", std::to_string(range.length));
    finish(request, empty_stream().get(), 0, SOUP_STATUS_PARTIAL_CONTENT, mime_type, headers);
    return;
  }
  raw_error = nullptr;
  if (!g_seekable_seek(G_SEEKABLE(input.get()), static_cast<goffset>(range.first), G_SEEK_SET,
                       nullptr, &raw_error)) {
    error.reset(raw_error);
    serve_text(request, SOUP_STATUS_INTERNAL_SERVER_ERROR,
               error ? error->message : "cannot seek in the file", extra);
    return;
  }
  auto body = bounded_stream(G_INPUT_STREAM(input.get()), range.length);
  finish(request, body.get(), range.length, SOUP_STATUS_PARTIAL_CONTENT, mime_type, headers);
}

}  // namespace velqo::platform::gtk
