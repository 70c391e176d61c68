#include "gateway/server/cache_routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <utility>

#include <spdlog/logger.h>

#include "build_settings.hpp"
#include "core/error.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "gateway/server/text.hpp"
#include "platform/shell.hpp"

namespace velqo::gateway::server {

namespace {

spdlog::logger& cache_log() {
  static spdlog::logger& log = core::log::logger("app::server::cache");
  return log;
}

bool logs_info() {
  return cache_log().should_log(spdlog::level::info);
}

Response json_reply(unsigned status, std::string body) {
  return Response::text(status, "application/json", std::move(body));
}

// An unsigned decimal number, an optional leading "+" allowed; nothing on overflow.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool is_header_text(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// The file opened for sending all of it; a folder fails as reading it would.
std::expected<FileBody, int> open_whole(const std::string& path) {
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  const std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  return FileBody{std::move(fd), 0, size};
}

bool has_dot_dot_part(std::string_view piece) {
  std::size_t start = 0;
  while (start <= piece.size()) {
    std::size_t end = piece.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = piece.size();
    if (piece.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

std::string disposition_for_cache(std::string_view name) {
  if (needs_extended_filename(name)) return "inline; " + extended_filename(name);
  return "inline; filename=\"" + std::string(name) + "\"";
}

std::string disposition_parameter(std::string_view local_path) {
  const auto name = file_name_of(local_path);
  if (!name) return "filename=\"document\"";
  if (has_non_ascii(*name) || needs_extended_filename(*name)) return extended_filename(*name);
  return "filename=\"" + std::string(*name) + "\"";
}

// Allows the file in one scope, trying a second time when the first call fails.
template <class Allow>
void allow_in_scope(std::string_view scope, const std::string& local_path, Allow&& allow) {
  if (allow()) return;
  if (logs_info()) cache_log().info("Adding file to {}: {}", scope, debug_quoted(local_path));
  if (auto again = allow(); !again)
    cache_log().error("Failed to allow file in {}: {}", scope, again.error());
}

// The headers after Content-Length that every file reply carries.
void add_file_headers(Response& r, std::string_view disposition) {
  r.add_header("Access-Control-Allow-Origin", "*");
  r.add_header("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
  r.add_header("Access-Control-Allow-Headers", "Range, Content-Type");
  r.add_header("Content-Disposition", "inline; " + std::string(disposition));
}

}  // namespace

std::optional<ByteRange> select_range(std::string_view value, std::uint64_t size) {
  if (!is_header_text(value) || !value.starts_with("bytes=")) return std::nullopt;
  const std::string_view ranges = value.substr(6);
  const std::size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // An empty file has no byte to select (and size - 1 would wrap).
  if (size == 0) return std::nullopt;
  const std::string_view before = ranges.substr(0, dash);
  const std::string_view after = ranges.substr(dash + 1);

  ByteRange r;
  const auto last = parse_u64(after);
  if (before.empty() && last) {
    r.start = *last >= size ? 0 : size - *last;
    r.end = size - 1;
  } else {
    r.start = parse_u64(before).value_or(0);
    r.end = last ? std::min(*last, size - 1) : size - 1;
  }
  if (r.start > r.end || r.start >= size) return std::nullopt;
  return r;
}

std::expected<FileBody, std::string> read_file_range(const std::string& path, std::uint64_t start,
                                                     std::uint64_t end) {
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(core::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(core::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(core::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) <= end)
    return std::unexpected(std::string("failed to fill whole buffer"));
  return FileBody{std::move(fd), start, end - start + 1};
}

std::string_view io_error_kind(int errnum) {
  switch (errnum) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ENOTCONN:
      return "NotConnected";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case ENETDOWN:
      return "NetworkDown";
    case EPIPE:
      return "BrokenPipe";
    case EEXIST:
      return "AlreadyExists";
    case EAGAIN:
      return "WouldBlock";
    case ENOTDIR:
      return "NotADirectory";
    case EISDIR:
      return "IsADirectory";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ELOOP:
      return "FilesystemLoop";
    case ESTALE:
      return "StaleNetworkFileHandle";
    case EINVAL:
      return "InvalidInput";
    case ETIMEDOUT:
      return "TimedOut";
    case EFBIG:
      return "FileTooLarge";
    case EBUSY:
      return "ResourceBusy";
    case ETXTBSY:
      return "ExecutableFileBusy";
    case EDEADLK:
      return "Deadlock";
    case EXDEV:
      return "CrossesDevices";
    case EMLINK:
      return "TooManyLinks";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case E2BIG:
      return "ArgumentListTooLong";
    case EINTR:
      return "Interrupted";
    case ENOSYS:
      return "Unsupported";
    case ENOMEM:
      return "OutOfMemory";
    case ENOSPC:
      return "StorageFull";
    case ESPIPE:
      return "NotSeekable";
    case EDQUOT:
      return "FilesystemQuotaExceeded";
    default:
      return "Uncategorized";
  }
}

std::string app_data_folder() {
  const std::filesystem::path data = core::paths::data_home();
  if (data.empty()) return {};
  return to_utf8_lossy((data / std::string(build::identifier)).native());
}

Response serve_cached_file(const AppHandle& /*app*/, std::string_view folder, std::string_view id,
                           std::string_view format) {
  spdlog::logger& log = cache_log();
  log.info("Serving cached file from folder: {}, ID: {}, format: {}", folder, id, format);

  std::string path = "data_cache/";
  path.append(folder).append("/").append(id).append(".").append(format);
  if (std::string base = app_data_folder(); !base.empty()) {
    if (!base.ends_with('/')) base.push_back('/');
    path.insert(0, base);
  }
  if (logs_info()) log.info("Looking for cache at: {}", debug_quoted(path));

  const auto not_found = [&] {
    log.error("Cache file not found: {}", debug_quoted(path));
    core::json::Writer w;
    w.begin_object().member("error", "Cache not found").member("format", format).member("id", id);
    w.end_object();
    return json_reply(404, std::move(w).take());
  };
  // A ".." part would leave the cache folder; a NUL would cut the path short.
  if (has_dot_dot_part(folder) || has_dot_dot_part(id) || has_dot_dot_part(format) || has_nul(path))
    return not_found();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return not_found();

  auto file = open_whole(path);
  if (!file) {
    const std::string error = core::os_error_text(file.error());
    log.error("Failed to read document file: {}", error);
    core::json::Writer w;
    w.begin_object()
        .member("error", "Failed to read file: " + error)
        .member("format", format)
        .member("id", id);
    w.end_object();
    return json_reply(500, std::move(w).take());
  }

  Response r;
  r.headers.push_back({"Content-Type", std::string(document_media_type(format))});
  r.headers.push_back(
      {"Content-Disposition", disposition_for_cache(file_name_of(path).value_or(""))});
  r.body = std::move(*file);
  return r;
}

Response serve_direct_file(const AppHandle& app, std::string_view path_text,
                           std::optional<std::string_view> range) {
  spdlog::logger& log = cache_log();
  log.info("Serving direct file with range support: {}", path_text);

  std::string local = percent_decode(path_text);
  if (const auto bad = check_utf8(local)) {
    const std::string error = bad->describe();
    log.error("Failed to decode file path '{}': {}", path_text, error);
    core::json::Writer w;
    w.begin_object()
        .member("decode_error", error)
        .member("encoded_path", path_text)
        .member("error", "Invalid file path encoding");
    w.end_object();
    return json_reply(400, std::move(w).take());
  }
  log.info("Successfully decoded file path: '{}'", local);
  if (has_non_ascii(local))
    log.info("Path contains non-ASCII characters: {} chars total", count_chars(local));
  log.info("Processing file request for: {}", local);

  struct stat st {};
  // A NUL would cut the path short and name another file.
  if (has_nul(local) || ::stat(local.c_str(), &st) != 0) {
    log.error("File not found at path: {}", local);
    core::json::Writer w;
    w.begin_object().member("error", "File not found").member("path", local);
    w.end_object();
    return json_reply(404, std::move(w).take());
  }
  log.info("File exists, proceeding with access checks");

  const std::filesystem::path fs_path(local);
  allow_in_scope("fs_scope", local, [&] { return app.shell.allow_file_in_fs_scope(fs_path); });
  allow_in_scope("asset_protocol_scope", local,
                 [&] { return app.shell.allow_file_in_asset_scope(fs_path); });

  if (::stat(local.c_str(), &st) != 0) {
    const std::string error = "Failed to get file metadata: " + core::os_error_text(errno);
    log.error("{}", error);
    core::json::Writer w;
    w.begin_object().member("error", error);
    w.end_object();
    return json_reply(500, std::move(w).take());
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);

  const std::string_view media_type = file_media_type(
      file_name_of(local).and_then([](std::string_view name) { return extension_of(name); }));
  const std::string disposition = disposition_parameter(local);

  if (const auto selected = range ? select_range(*range, size) : std::nullopt) {
    auto body = read_file_range(local, selected->start, selected->end);
    if (!body) {
      log.error("Failed to read file range: {}", body.error());
      core::json::Writer w;
      w.begin_object().member("error", "Failed to read file range: " + body.error());
      w.end_object();
      return json_reply(500, std::move(w).take());
    }
    log.info("Serving range {}-{} of {} bytes", selected->start, selected->end, size);
    Response r;
    r.status = 206;
    r.add_header("Content-Type", std::string(media_type));
    r.add_header("Accept-Ranges", "bytes");
    r.add_header("Content-Range",
                 fmt::format("bytes {}-{}/{}", selected->start, selected->end, size));
    r.add_header("Content-Length", std::to_string(body->length));
    add_file_headers(r, disposition);
    r.body = std::move(*body);
    return r;
  }

  log.info("Attempting to read full file: {}", local);
  auto file = open_whole(local);
  if (!file) {
    const std::string error = core::os_error_text(file.error());
    const std::string_view kind = io_error_kind(file.error());
    log.error("Failed to read file '{}': {}", local, error);
    log.error("Error kind: {}", kind);
    if (::stat(local.c_str(), &st) != 0) {
      log.error("Cannot read file metadata: {}", core::os_error_text(errno));
    } else {
      log.info("File metadata: size={}, readonly={}, is_file={}", st.st_size,
               (st.st_mode & 0222) == 0, S_ISREG(st.st_mode));
    }
    core::json::Writer w;
    w.begin_object()
        .member("error", "Failed to read file: " + error)
        .member("error_kind", kind)
        .member("path", local);
    w.end_object();
    return json_reply(500, std::move(w).take());
  }
  log.info("Successfully read file: {} bytes", file->length);
  log.info("Content-Type will be: {}", media_type);
  log.info("Filename for disposition: {}", disposition);
  Response r;
  r.add_header("Content-Type", std::string(media_type));
  r.add_header("Accept-Ranges", "bytes");
  r.add_header("Content-Length", std::to_string(file->length));
  add_file_headers(r, disposition);
  r.body = std::move(*file);
  log.info("Response prepared successfully");
  return r;
}

}  // namespace velqo::gateway::server
