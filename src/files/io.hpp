// The few file operations the commands share, each failing with the I/O error text.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace velqo::files {

// System calls take a path up to its first NUL, which would name another file: such a path is
// refused with the file layer's text.
[[nodiscard]] core::Result<void> check_no_nul(const std::string& path);

// open(2) with O_CLOEXEC added; new files get mode 0666 less the umask.
[[nodiscard]] core::Result<core::UniqueFd> open_file(const std::string& path, int flags);
// The size of the open file.
[[nodiscard]] core::Result<std::uint64_t> file_size(int fd);
// Reads up to `count` bytes with one read call (retried only when interrupted).
[[nodiscard]] core::Result<std::size_t> read_some(int fd, void* buffer, std::size_t count);
// Reads the open file from its position to its end.
[[nodiscard]] core::Result<std::string> read_to_end(int fd);
// stat(2), following links.
[[nodiscard]] core::Result<struct stat> stat_path(const std::string& path);
// Creates the folder and its missing parents, one mkdir(2) a level: an existing folder is
// success, anything else in the way fails with the system's own error ("File exists" for a file).
[[nodiscard]] core::Result<void> create_folders(const std::string& path);

}  // namespace velqo::files
