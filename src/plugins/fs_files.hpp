// The system calls behind the fs plugin's commands: descriptors, whole-file reads and writes,
// metadata, folder listings and a line reader. Results carry the errno of a failure; the
// commands turn it into their error text with the path that the page gave.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.hpp"

namespace velqo::plugins::files {

template <class T>
using Sys = std::expected<T, int>;  // the value, or errno

// open(2) with O_CLOEXEC and O_NOFOLLOW added: the commands open paths that they resolved
// themselves, so a final link found there was put in after the scope check.
[[nodiscard]] Sys<core::UniqueFd> open_fd(const std::filesystem::path& path, int flags,
                                          mode_t mode = 0666);

// One read(2) into `buffer`; 0 at the end of the file.
[[nodiscard]] Sys<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer);
[[nodiscard]] Sys<void> write_all(int fd, std::span<const std::uint8_t> data);

// The rest of the file as text bytes.
[[nodiscard]] Sys<std::string> read_rest(int fd);
// The rest of the file as a JSON array of byte values, written while it is read so that the
// file's bytes are never held twice.
[[nodiscard]] Sys<std::string> read_rest_as_json_array(int fd);

// Appends the bytes as JSON numbers separated by commas (no brackets).
void append_json_numbers(std::string& out, std::span<const std::uint8_t> bytes);

enum class FinalLink : std::uint8_t { follow, describe };
[[nodiscard]] Sys<struct statx> stat_path(const std::filesystem::path& path, FinalLink final_link);
[[nodiscard]] Sys<struct statx> stat_fd(int fd);
// {isFile, isDirectory, isSymlink, size, mtime, atime, birthtime, readonly, mode}; times in
// milliseconds since the epoch, null when the file system does not keep them.
[[nodiscard]] std::string stat_json(const struct statx& st);

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;
};
// The folder's entries (not "." and ".."), sorted by name; each describes the entry itself, so
// a link is a link whatever it points at.
[[nodiscard]] Sys<std::vector<DirEntry>> list_folder(const std::filesystem::path& path);

// Reads a file one line at a time with a fixed-size buffer, so that a large file is never
// loaded whole. Lines end at "\n"; a "\r" before it is dropped, and a last line without a line
// end still counts. Not thread-safe: the owner serialises calls.
class LineReader {
 public:
  explicit LineReader(core::UniqueFd fd) : m_fd(std::move(fd)) {}

  // The next line as bytes, or nothing at the end (the file is closed then).
  [[nodiscard]] Sys<std::optional<std::string>> next();

 private:
  core::UniqueFd m_fd;
  std::string m_buffer;
  std::size_t m_start = 0;  // of the unread part of m_buffer
  bool m_ended = false;
};

}  // namespace velqo::plugins::files
