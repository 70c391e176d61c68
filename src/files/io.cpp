#include "files/io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "files/replies.hpp"

namespace velqo::files {

core::Result<void> check_no_nul(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected(std::string("file name contained an unexpected NUL byte"));
  return {};
}

core::Result<core::UniqueFd> open_file(const std::string& path, int flags) {
  VELQO_TRY(check_no_nul(path));
  core::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(io_error());
  return fd;
}

core::Result<std::uint64_t> file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(io_error());
  return static_cast<std::uint64_t>(st.st_size);
}

core::Result<std::size_t> read_some(int fd, void* buffer, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(io_error());
  }
}

core::Result<std::string> read_to_end(int fd) {
  std::string bytes;
  // Sized once for a regular file; a file that grows or reports no size is read on.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    auto n = read_some(fd, buffer.data(), buffer.size());
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return bytes;
    bytes.append(buffer.data(), *n);
  }
}

core::Result<struct stat> stat_path(const std::string& path) {
  VELQO_TRY(check_no_nul(path));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(io_error());
  return st;
}

core::Result<void> create_folders(const std::string& path) {
  VELQO_TRY(check_no_nul(path));
  const auto is_folder = [&path] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error != ENOENT) {
    if (is_folder()) return {};
    return std::unexpected(io_error(error));
  }
  const std::string parent = std::filesystem::path(path).parent_path().native();
  if (parent.empty() || parent == path) return std::unexpected(io_error(error));
  VELQO_TRY(create_folders(parent));
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  error = errno;
  if (is_folder()) return {};
  return std::unexpected(io_error(error));
}

}  // namespace velqo::files
