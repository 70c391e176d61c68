// Whole-file and chunked reads and writes, existence, size, deletion, folders and user paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "core/fd_io.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "files/commands.hpp"
#include "files/io.hpp"
#include "files/paths.hpp"
#include "files/replies.hpp"

namespace velqo::files {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Creates the parent folders of a file about to be written.
core::Result<void> make_parent(const std::string& file_path) {
  VELQO_TRY(check_no_nul(file_path));
  const std::string parent = fs::path(file_path).parent_path().native();
  if (parent.empty()) return {};
  if (auto made = create_folders(parent); !made)
    return std::unexpected("无法创建目录: " + made.error());
  return {};
}

enum class WriteMode : std::uint8_t { overwrite, append };

WriteMode write_mode(const std::optional<std::string>& mode) {
  return mode && (*mode == "append" || *mode == "a") ? WriteMode::append : WriteMode::overwrite;
}

core::Result<void> write_bytes(const std::string& path, WriteMode mode, std::string_view prefix,
                               std::span<const std::uint8_t> bytes) {
  const int flags = O_WRONLY | O_CREAT | (mode == WriteMode::append ? O_APPEND : O_TRUNC);
  auto fd = VELQO_TRY(open_file(path, flags));
  VELQO_TRY(core::write_all(fd.get(), as_bytes(prefix)));
  return core::write_all(fd.get(), bytes);
}

std::string write_reply(const std::string& path, WriteMode mode, std::string_view prefix,
                        std::span<const std::uint8_t> bytes) {
  if (auto made = make_parent(path); !made) return fs_failed(made.error());
  if (auto written = write_bytes(path, mode, prefix, bytes); !written)
    return fs_failed(written.error());
  return fs_done();
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether the path exists (following links). Not found is a plain no; other failures are the
// test's own error.
core::Result<bool> path_exists(const std::string& path) {
  VELQO_TRY(check_no_nul(path));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) return false;
  return std::unexpected(io_error(error));
}

}  // namespace

Answer read_file(std::string file_path) {
  auto fd = open_file(file_path, O_RDONLY);
  if (!fd) return fs_failed(fd.error());
  auto bytes = read_to_end(fd->get());
  if (!bytes) return fs_failed(bytes.error());
  return fs_data([&](core::json::Writer& w) { write_byte_array(w, *bytes); });
}

Answer read_text_file(std::string file_path, std::string /*encoding: every value reads UTF-8*/) {
  auto fd = open_file(file_path, O_RDONLY);
  if (!fd) return fs_failed(fd.error());
  auto text = read_to_end(fd->get());
  if (!text) return fs_failed(text.error());
  if (!core::utf8::is_valid(*text)) return fs_failed("stream did not contain valid UTF-8");
  return fs_data([&](core::json::Writer& w) { w.value(*text); });
}

Answer write_file(std::string file_path, Bytes data, std::optional<std::string> mode) {
  return write_reply(file_path, write_mode(mode), {}, data);
}

Answer write_text_file(std::string file_path, std::string data, std::optional<std::string> mode,
                       std::optional<std::string> encoding) {
  const WriteMode how = write_mode(mode);
  const bool bom = how == WriteMode::overwrite && encoding && ascii_iequal(*encoding, "utf-8-bom");
  return write_reply(file_path, how, bom ? kBom : std::string_view{}, as_bytes(data));
}

Answer read_file_stream(std::string file_path, std::uint64_t chunk_index,
                        std::uint64_t chunk_size) {
  auto fd = open_file(file_path, O_RDONLY);
  if (!fd) return fs_failed("无法打开文件: " + fd.error());
  auto size = file_size(fd->get());
  if (!size) return fs_failed("无法获取文件信息: " + size.error());
  std::uint64_t offset = 0;
  if (__builtin_mul_overflow(chunk_index, chunk_size, &offset) || offset >= *size)
    return fs_failed("超出文件范围");
  if (::lseek(fd->get(), static_cast<off_t>(offset), SEEK_SET) < 0)
    return fs_failed("无法定位文件位置: " + io_error());
  // Never more than what remains: a huge chunk size must not allocate a huge buffer.
  const std::uint64_t wanted = std::min(chunk_size, *size - offset);
  std::string chunk(static_cast<std::size_t>(wanted), '\0');
  auto n = read_some(fd->get(), chunk.data(), chunk.size());
  if (!n) return fs_failed("读取文件失败: " + n.error());
  chunk.resize(*n);
  const bool last = offset + *n >= *size;
  return fs_data([&](core::json::Writer& w) {
    w.begin_array();
    write_byte_array(w, chunk);
    w.value(last).end_array();
  });
}

Answer write_file_stream(std::string file_path, Bytes chunk, bool is_first) {
  return write_reply(file_path, is_first ? WriteMode::overwrite : WriteMode::append, {}, chunk);
}

Answer file_exists(std::string file_path) {
  auto exists = path_exists(file_path);
  if (!exists) return exists_reply(false, exists.error());
  return exists_reply(*exists);
}

Answer get_file_size(std::string file_path) {
  auto st = stat_path(file_path);
  if (!st) return fs_failed(st.error());
  return fs_data([&](core::json::Writer& w) { w.value(static_cast<std::uint64_t>(st->st_size)); });
}

Answer delete_file(std::string file_path) {
  constexpr std::string_view outside = "File path is outside the allowed directory";
  auto target = path_inside_user_data(file_path);
  if (!target) {
    return fs_failed(target.error() == Containment::outside ? outside : "File does not exist");
  }
  // The metadata follows a link, so a link that leads nowhere does not exist either.
  struct stat st {};
  if (::stat(target->c_str(), &st) != 0) return fs_failed("File does not exist");
  // unlink removes files (and links) only: a folder fails with its own error.
  if (::unlink(target->c_str()) != 0) return fs_failed(io_error());
  return fs_done();
}

Answer ensure_dir(std::string dir_path) {
  if (auto made = create_folders(dir_path); !made) return fs_failed(made.error());
  return fs_done();
}

Answer create_directory(std::string dir_path, bool recursive) {
  if (auto ok = check_no_nul(dir_path); !ok) return fs_failed("创建目录失败: " + ok.error());
  core::Result<void> made;
  if (recursive) {
    made = create_folders(dir_path);
  } else if (::mkdir(dir_path.c_str(), 0777) != 0) {
    made = std::unexpected(io_error());
  }
  if (!made) return fs_failed("创建目录失败: " + made.error());
  return fs_done();
}

Answer directory_exists(std::string dir_path) {
  auto exists = path_exists(dir_path);
  if (!exists) return exists_reply(false, "检查目录存在性失败: " + exists.error());
  if (!*exists) return exists_reply(false);
  auto st = stat_path(dir_path);
  if (!st) return exists_reply(false, "获取文件元数据失败: " + st.error());
  return exists_reply(S_ISDIR(st->st_mode));
}

Answer get_user_data_path() {
  return core::json::quote(core::paths::user_data_path());
}

Answer get_user_home_path() {
  std::string home = core::utf8::lossy(core::paths::home().native());
  while (home.size() > 1 && home.ends_with('/')) home.pop_back();
  return core::json::quote(home);
}

std::string exists_reply(bool exists, std::string_view error) {
  core::json::Writer w;
  w.begin_object().member("exists", exists);
  if (!error.empty()) w.member("error", error);
  w.end_object();
  return std::move(w).take();
}

}  // namespace velqo::files
