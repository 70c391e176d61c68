#include "plugins/fs_files.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/json_write.hpp"

namespace velqo::plugins::files {
namespace {

constexpr std::size_t chunk_size = 64 * 1024;

// "0" to "255" as text, so that a large file becomes JSON without a conversion call per byte.
struct ByteText {
  std::array<char, 3> digits;
  std::uint8_t length;
};
constexpr std::array<ByteText, 256> byte_texts = [] {
  std::array<ByteText, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    ByteText& text = table[value];
    if (value >= 100) {
      text.digits = {static_cast<char>('0' + value / 100), static_cast<char>('0' + value / 10 % 10),
                     static_cast<char>('0' + value % 10)};
      text.length = 3;
    } else if (value >= 10) {
      text.digits = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10), 0};
      text.length = 2;
    } else {
      text.digits = {static_cast<char>('0' + value), 0, 0};
      text.length = 1;
    }
  }
  return table;
}();

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

std::optional<std::int64_t> milliseconds(const struct statx& st, unsigned mask,
                                         const struct statx_timestamp& time) {
  if ((st.stx_mask & mask) == 0) return std::nullopt;
  return time.tv_sec * 1000 + static_cast<std::int64_t>(time.tv_nsec / 1'000'000);
}

// The size of what is left to read, when the descriptor says (a hint for reserving memory).
std::size_t remaining_hint(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0 || position >= st.st_size) return 0;
  return static_cast<std::size_t>(st.st_size - position);
}

}  // namespace

Sys<core::UniqueFd> open_fd(const std::filesystem::path& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return core::UniqueFd(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

Sys<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

Sys<void> write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    data = data.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

Sys<std::string> read_rest(int fd) {
  std::string text;
  text.reserve(remaining_hint(fd));
  for (;;) {
    const std::size_t old = text.size();
    text.resize(old + chunk_size);
    auto got = read_some(fd, {reinterpret_cast<std::uint8_t*>(text.data()) + old, chunk_size});
    if (!got) return std::unexpected(got.error());
    text.resize(old + *got);
    if (*got == 0) return text;
  }
}

Sys<std::string> read_rest_as_json_array(int fd) {
  std::string out;
  // At most three digits and a comma per byte.
  out.reserve(2 + 4 * remaining_hint(fd));
  out.push_back('[');
  std::array<std::uint8_t, chunk_size> buffer;
  bool first = true;
  for (;;) {
    auto got = read_some(fd, buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (!first) out.push_back(',');
    first = false;
    append_json_numbers(out, std::span(buffer).first(*got));
  }
  out.push_back(']');
  return out;
}

void append_json_numbers(std::string& out, std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(',');
    const ByteText& text = byte_texts[bytes[i]];
    out.append(text.digits.data(), text.length);
  }
}

Sys<struct statx> stat_path(const std::filesystem::path& path, FinalLink final_link) {
  struct statx st {};
  const int flags = final_link == FinalLink::describe ? AT_SYMLINK_NOFOLLOW : 0;
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return std::unexpected(errno);
  }
  return st;
}

Sys<struct statx> stat_fd(int fd) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return std::unexpected(errno);
  }
  return st;
}

std::string stat_json(const struct statx& st) {
  const mode_t mode = st.stx_mode;
  core::json::Writer out;
  out.begin_object();
  out.member("isFile", static_cast<bool>(S_ISREG(mode)));
  out.member("isDirectory", static_cast<bool>(S_ISDIR(mode)));
  out.member("isSymlink", static_cast<bool>(S_ISLNK(mode)));
  out.member("size", static_cast<std::uint64_t>(st.stx_size));
  out.member("mtime", milliseconds(st, STATX_MTIME, st.stx_mtime));
  out.member("atime", milliseconds(st, STATX_ATIME, st.stx_atime));
  out.member("birthtime", milliseconds(st, STATX_BTIME, st.stx_btime));
  // Read-only as the permission bits say: nobody may write it.
  out.member("readonly", (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0);
  out.member("mode", static_cast<std::uint32_t>(mode));
  out.end_object();
  return std::move(out).take();
}

Sys<std::vector<DirEntry>> list_folder(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  DirPtr dir(::fdopendir(fd->get()));
  if (!dir) return std::unexpected(errno);
  (void)fd->release();  // the stream owns it now

  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode)   ? DT_DIR
               : S_ISREG(st.st_mode) ? DT_REG
               : S_ISLNK(st.st_mode) ? DT_LNK
                                     : DT_UNKNOWN;
      }
    }
    entries.push_back({
        .name = std::string(name),
        .is_directory = type == DT_DIR,
        .is_file = type == DT_REG,
        .is_symlink = type == DT_LNK,
    });
  }
  std::ranges::sort(entries, {}, &DirEntry::name);
  return entries;
}

Sys<std::optional<std::string>> LineReader::next() {
  if (m_ended) return std::optional<std::string>{};
  std::size_t scan = m_start;  // bytes before it hold no line end
  for (;;) {
    const std::size_t end = m_buffer.find('\n', scan);
    if (end != std::string::npos) {
      std::string line = m_buffer.substr(m_start, end - m_start);
      m_start = end + 1;
      if (line.ends_with('\r')) line.pop_back();
      return line;
    }
    // Keep only the unfinished line, then read more of the file.
    m_buffer.erase(0, m_start);
    m_start = 0;
    scan = m_buffer.size();
    const std::size_t old = m_buffer.size();
    m_buffer.resize(old + chunk_size);
    auto got =
        read_some(m_fd.get(), {reinterpret_cast<std::uint8_t*>(m_buffer.data()) + old, chunk_size});
    if (!got) {
      m_buffer.resize(old);
      return std::unexpected(got.error());
    }
    m_buffer.resize(old + *got);
    if (*got == 0) {
      m_ended = true;
      m_fd.reset();
      if (m_buffer.empty()) return std::optional<std::string>{};
      std::string last = std::move(m_buffer);
      m_buffer = {};
      return last;
    }
  }
}

}  // namespace velqo::plugins::files
