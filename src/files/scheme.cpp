#include "files/scheme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/byte_range.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/percent.hpp"
#include "core/utf8.hpp"
#include "files/io.hpp"
#include "files/paths.hpp"
#include "files/replies.hpp"

namespace velqo::files {
namespace fs = std::filesystem;

namespace {

using core::FileSpan;
using platform::UriRequest;
using platform::UriResponse;

core::log::Logger& uri_log() {
  static core::log::Logger& log = core::log::logger("app::uri");
  return log;
}

core::log::Logger& cache_log() {
  static core::log::Logger& log = core::log::logger("app::uri::cache");
  return log;
}

constexpr std::string_view kAllowOrigin = "Access-Control-Allow-Origin";

UriResponse text_reply(int status, std::vector<std::pair<std::string, std::string>> headers,
                       std::string_view body) {
  return UriResponse{.status = status, .headers = std::move(headers), .body = std::string(body)};
}

UriResponse not_found() {
  return text_reply(404,
                    {{std::string(kAllowOrigin), "*"},
                     {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                     {"Access-Control-Allow-Headers", "Content-Type, Range"}},
                    "File not found");
}

UriResponse plain_failure(int status, std::string_view body) {
  return text_reply(status, {{std::string(kAllowOrigin), "*"}}, body);
}

// The path of the request URI, without query or fragment; "/" when it has none.
std::string_view uri_path(std::string_view uri) {
  const std::size_t scheme_end = uri.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  const std::size_t slash =
      scheme_end == std::string_view::npos ? rest.find('/') : rest.find_first_of("/?#");
  if (slash == std::string_view::npos || rest[slash] != '/') return "/";
  rest = rest.substr(slash);
  return rest.substr(0, rest.find_first_of("?#"));
}

std::optional<std::string_view> first_header(const UriRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
      return value;
    }
  }
  return std::nullopt;
}

// Opened without waiting: a FIFO's open would otherwise hold the thread until a writer comes.
core::Result<core::UniqueFd> open_for_serving(const std::string& path) {
  return open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// The headers of a file reply after Content-Range, in their order.
Headers file_headers(std::uint64_t length, std::string_view path) {
  return {{"Content-Length", std::to_string(length)},
          {"Accept-Ranges", "bytes"},
          {std::string(kAllowOrigin), "*"},
          {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
          {"Access-Control-Allow-Headers", "Content-Type, Range"},
          {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"},
          {"Content-Type", std::string(uri_mime_type(path))}};
}

UriResponse serve_direct(const UriRequest& request, std::string_view raw_path) {
  const std::string path = core::percent_decode(raw_path);
  if (!core::utf8::is_valid(path))
    return uri_error_response("Invalid path encoding: " + std::string(raw_path));
  uri_log().info("VELQO Protocol: Handling direct file request for {}", path);

  auto st = stat_path(path);
  if (!st) {
    uri_log().warn("VELQO Protocol: File not found: {}", path);
    return not_found();
  }
  if (S_ISDIR(st->st_mode)) {
    uri_log().warn("VELQO Protocol: Path is not a file: {}", path);
    return plain_failure(400, "Path is not a file");
  }
  auto fd = open_for_serving(path);
  if (!fd) {
    uri_log().error("VELQO Protocol: Failed to open file {}: {}", path, fd.error());
    return plain_failure(500, "Failed to open file");
  }
  auto size_read = file_size(fd->get());
  if (!size_read) {
    uri_log().error("VELQO Protocol: Failed to get file metadata for {}: {}", path,
                    size_read.error());
    return plain_failure(500, "Failed to get file metadata");
  }
  const std::uint64_t size = *size_read;
  uri_log().info("VELQO Protocol: File size: {} bytes", size);

  std::optional<core::ByteRange> range;
  if (const auto value = first_header(request, "range");
      value && core::is_visible_header_text(*value)) {
    uri_log().info("VELQO Protocol: Range request: {}", *value);
    range = core::select_byte_range(*value, size, core::RangeSyntax::two_parts);
  }
  if (!range) {
    uri_log().info("VELQO Protocol: Successfully read {} bytes from file", size);
    return UriResponse{.status = 200,
                       .headers = file_headers(size, path),
                       .body = {},
                       .file = FileSpan{std::move(*fd), 0, size}};
  }
  const std::uint64_t length = range->end - range->start + 1;
  if (::lseek(fd->get(), static_cast<off_t>(range->start), SEEK_SET) < 0) {
    uri_log().error("VELQO Protocol: Failed to seek file: {}", io_error());
    return plain_failure(500, "Failed to seek file");
  }
  uri_log().info("VELQO Protocol: Serving range {}-{}/{} ({} bytes)", range->start, range->end,
                 size, length);
  Headers headers = file_headers(length, path);
  headers.insert(headers.begin(),
                 {"Content-Range", fmt::format("bytes {}-{}/{}", range->start, range->end, size)});
  return UriResponse{.status = 206,
                     .headers = std::move(headers),
                     .body = {},
                     .file = FileSpan{std::move(*fd), range->start, length}};
}

// A segment that could leave the cache folder or name something other than one file in it.
bool unsafe_segment(std::string_view segment) {
  return segment.empty() || segment == "." || segment == ".." ||
         segment.find('\\') != std::string_view::npos;
}

UriResponse serve_cache(const std::vector<std::string_view>& segments) {
  if (segments.size() < 3) {
    return text_reply(200, {{"Content-Type", "text/plain"}, {std::string(kAllowOrigin), "*"}},
                      "Cache directory access. Please specify a file.");
  }
  std::string relative;
  bool unsafe = false;
  for (std::size_t i = 2; i < segments.size(); ++i) {
    if (i > 2) relative.push_back('/');
    relative.append(segments[i]);
    unsafe = unsafe || unsafe_segment(segments[i]);
  }
  cache_log().info("Requested cache file: {}", relative);

  const std::string folder = core::paths::user_data_path() + "cache";
  if (!stat_path(folder)) {
    if (auto made = create_folders(folder); !made) {
      cache_log().info("Failed to create cache directory: {}", made.error());
      return uri_error_response("Cache directory could not be created");
    }
  }
  const std::string joined = (fs::path(folder) / relative).native();
  auto missing = [&] {
    cache_log().info("Cache file not found: {}", joined);
    return uri_error_response("File not found: " + relative);
  };
  if (unsafe) return missing();
  // Links inside the folder must not lead out of it either.
  std::error_code ec;
  const fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return missing();
  const fs::path real_file = fs::canonical(joined, ec);
  if (ec || !lies_within(real_file.native(), real_folder.native())) return missing();
  auto fd = open_for_serving(real_file.native());
  if (!fd) return missing();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return missing();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return UriResponse{
      .status = 200,
      .headers = {{"Content-Type", cache_content_type(relative)}, {std::string(kAllowOrigin), "*"}},
      .body = {},
      .file = FileSpan{std::move(*fd), 0, size}};
}

// Extensions and media types as the common tables list them (the first type of each).
constexpr std::array<std::pair<std::string_view, std::string_view>, 72> kMediaTypes{{
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"c", "text/x-c"},
    {"cpp", "text/x-c"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eot", "application/vnd.ms-fontobject"},
    {"epub", "application/epub+zip"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"h", "text/x-c"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"m4a", "audio/mp4"},
    {"markdown", "text/markdown"},
    {"md", "text/markdown"},
    {"mid", "audio/midi"},
    {"mjs", "text/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"py", "text/x-python"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"sh", "application/x-sh"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"toml", "application/toml"},
    {"ts", "video/mp2t"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
    {"yaml", "text/yaml"},
    {"zip", "application/zip"},
}};

}  // namespace

UriResponse uri_error_response(std::string_view message) {
  return text_reply(404, {{"Content-Type", "text/plain"}, {std::string(kAllowOrigin), "*"}},
                    message);
}

std::string_view uri_mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {"js", "application/javascript"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"json", "application/json"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"css", "text/css"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"mp4", "video/mp4"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"zip", "application/zip"},
      {"xml", "application/xml"},
  }};
  const std::size_t slash = path.rfind('/');
  const auto extension =
      name_extension(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (extension && core::utf8::is_valid(*extension)) {
    for (const auto& [ext, type] : kTypes)
      if (ext == *extension) return type;
  }
  return "application/octet-stream";
}

std::string cache_content_type(std::string_view relative_name) {
  const std::size_t slash = relative_name.rfind('/');
  const auto extension = name_extension(
      slash == std::string_view::npos ? relative_name : relative_name.substr(slash + 1));
  std::string type = "application/octet-stream";
  if (extension && !extension->empty() && core::utf8::is_valid(*extension)) {
    std::string lower(*extension);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto* found = std::ranges::find_if(
        kMediaTypes, [&lower](const auto& entry) { return entry.first == lower; });
    if (found != kMediaTypes.end()) type = found->second;
  }
  if (type.starts_with("text/")) type += "; charset=utf-8";
  return type;
}

UriResponse uri_scheme_handler(const UriRequest& request) {
  const std::string_view path = uri_path(request.uri);
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (segments.size() > 1 && segments[1] == "cache") return serve_cache(segments);
  return serve_direct(request, path);
}

}  // namespace velqo::files
