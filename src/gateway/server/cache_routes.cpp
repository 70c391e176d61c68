#include "gateway/server/cache_routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "build_settings.hpp"
#include "core/byte_range.hpp"
#include "core/error.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "gateway/server/text.hpp"
#include "platform/shell.hpp"

namespace velqo::gateway::server {

namespace {

core::log::Logger& cache_log() {
  static core::log::Logger& log = core::log::logger("app::server::cache");
  return log;
}

bool logs_info() {
  return cache_log().should_log(core::log::Level::info);
}

Response json_reply(unsigned status, std::string body) {
  return Response::text(status, "application/json", std::move(body));
}

// Why a file could not be read: the I/O error's text and the name of its kind.
struct FileError {
  std::string text;
  std::string_view kind;
};

FileError os_failure(int errnum) {
  return {core::os_error_text(errnum), io_error_kind(errnum)};
}

// A regular file opened for reading, with its size as the system reports it.
struct OpenFile {
  core::UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens regular files only. A device, FIFO or socket is never opened: opening a device runs
// its driver, which can have effects, and a FIFO's open waits for a writer. The name is first
// opened as a bare handle (which opens nothing behind it), checked, then reopened through that
// handle, so that the file opened is the file checked.
std::expected<OpenFile, FileError> open_regular(const std::string& path) {
  const core::UniqueFd handle(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!handle) return std::unexpected(os_failure(errno));
  struct stat st {};
  if (::fstat(handle.get(), &st) != 0) return std::unexpected(os_failure(errno));
  // A folder fails as reading it would.
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_failure(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileError{"not a regular file", "InvalidInput"});
  const std::string by_handle = fmt::format("/proc/self/fd/{}", handle.get());
  core::UniqueFd fd(::open(by_handle.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::unexpected(os_failure(errno));
  return OpenFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// Reads an open file to its end, at most `unsized_file_limit` bytes.
std::expected<std::string, FileError> read_to_end(int fd) {
  std::string bytes;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_failure(errno));
    if (n == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(n) > unsized_file_limit)
      return std::unexpected(os_failure(EFBIG));
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// The whole file as a body: sent from the open file, or, for a file whose size the system
// reports as 0 (those of /proc and /sys have more to read), read here.
std::expected<Body, FileError> whole_file(const std::string& path) {
  auto file = open_regular(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (file->size > 0) return FileBody{std::move(file->fd), 0, file->size};
  auto bytes = read_to_end(file->fd.get());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::move(*bytes);
}

std::uint64_t length_of(const Body& body) {
  if (const auto* text = std::get_if<std::string>(&body)) return text->size();
  if (const auto* file = std::get_if<FileBody>(&body)) return file->length;
  return 0;
}

// Nothing that the file routes serve may run as a page of the gateway's origin (an .html or
// .svg file would otherwise read every other file with a same-origin fetch), nor be sniffed
// into something that does.
void add_sandbox_headers(Response& r) {
  r.add_header("Content-Security-Policy", "sandbox");
  r.add_header("X-Content-Type-Options", "nosniff");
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
  if (core::utf8::has_non_ascii(*name) || needs_extended_filename(*name))
    return extended_filename(*name);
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

std::expected<FileBody, std::string> read_file_range(const std::string& path, std::uint64_t start,
                                                     std::uint64_t end) {
  auto file = open_regular(path);
  if (!file) return std::unexpected(std::move(file.error().text));
  if (file->size <= end) return std::unexpected(std::string("failed to fill whole buffer"));
  return FileBody{std::move(file->fd), start, end - start + 1};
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
  return core::utf8::lossy((data / std::string(build::identifier)).native());
}

namespace {

Response cached_file_reply(std::string_view folder, std::string_view id, std::string_view format) {
  core::log::Logger& log = cache_log();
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

  auto file = whole_file(path);
  if (!file) {
    const std::string& error = file.error().text;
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

Response direct_file_reply(const AppHandle& app, std::string_view path_text,
                           std::optional<std::string_view> range) {
  core::log::Logger& log = cache_log();
  log.info("Serving direct file with range support: {}", path_text);

  // Decoded once: a "%25" in the request is a "%" of the file name.
  std::string local = percent_decode(path_text);
  if (const auto bad = core::utf8::check(local)) {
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
  if (core::utf8::has_non_ascii(local))
    log.info("Path contains non-ASCII characters: {} chars total", core::utf8::count_chars(local));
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
  auto size = static_cast<std::uint64_t>(st.st_size);
  // A regular file that reports no size may still hold bytes (procfs): it is read first, so
  // that its size is known for the range.
  std::optional<std::string> unsized;
  std::optional<FileError> unsized_error;
  if (size == 0 && S_ISREG(st.st_mode)) {
    auto bytes = whole_file(local);
    if (!bytes)
      unsized_error = std::move(bytes.error());
    else if (auto* text = std::get_if<std::string>(&*bytes))
      unsized = std::move(*text);
    if (unsized) size = unsized->size();
  }

  const std::string_view media_type = file_media_type(
      file_name_of(local).and_then([](std::string_view name) { return extension_of(name); }));
  const std::string disposition = disposition_parameter(local);

  if (const auto selected =
          range ? core::select_byte_range(*range, size, core::RangeSyntax::first_hyphen)
                : std::nullopt) {
    auto body = unsized ? std::expected<Body, std::string>(
                              unsized->substr(selected->start, selected->end - selected->start + 1))
                        : read_file_range(local, selected->start, selected->end);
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
    r.add_header("Content-Length", std::to_string(length_of(*body)));
    add_file_headers(r, disposition);
    r.body = std::move(*body);
    return r;
  }

  log.info("Attempting to read full file: {}", local);
  std::expected<Body, FileError> file = unsized
                                            ? std::expected<Body, FileError>(std::move(*unsized))
                                        : unsized_error ? std::unexpected(std::move(*unsized_error))
                                                        : whole_file(local);
  if (!file) {
    const std::string& error = file.error().text;
    const std::string_view kind = file.error().kind;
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
  const std::uint64_t length = length_of(*file);
  log.info("Successfully read file: {} bytes", length);
  log.info("Content-Type will be: {}", media_type);
  log.info("Filename for disposition: {}", disposition);
  Response r;
  r.add_header("Content-Type", std::string(media_type));
  r.add_header("Accept-Ranges", "bytes");
  r.add_header("Content-Length", std::to_string(length));
  add_file_headers(r, disposition);
  r.body = std::move(*file);
  log.info("Response prepared successfully");
  return r;
}

}  // namespace

Response serve_cached_file(const AppHandle& /*app*/, std::string_view folder, std::string_view id,
                           std::string_view format) {
  Response r = cached_file_reply(folder, id, format);
  add_sandbox_headers(r);
  return r;
}

Response serve_direct_file(const AppHandle& app, std::string_view path_text,
                           std::optional<std::string_view> range) {
  Response r = direct_file_reply(app, path_text, range);
  add_sandbox_headers(r);
  return r;
}

}  // namespace velqo::gateway::server
