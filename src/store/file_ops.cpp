#include "store/file_ops.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.hpp"

namespace velqo::store::files {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kRandomLength = 6;  // mkostemp's XXXXXX
constexpr std::string_view kSidecars[] = {"-journal", "-wal", "-shm"};

std::unexpected<std::string> os_failure(int errnum = errno) {
  return std::unexpected(core::os_error_text(errnum));
}

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The name that `name` was made beside by create_temp_beside, when it is such a file's.
std::optional<std::string_view> made_for(std::string_view name) {
  if (name.size() < kTempInfix.size() + kRandomLength) return std::nullopt;
  const std::string_view random = name.substr(name.size() - kRandomLength);
  if (!std::all_of(random.begin(), random.end(), is_letter_or_digit)) return std::nullopt;
  name.remove_suffix(kRandomLength);
  if (!name.ends_with(kTempInfix)) return std::nullopt;
  name.remove_suffix(kTempInfix.size());
  if (name.empty()) return std::nullopt;
  return name;
}

void flush_folder_of(const fs::path& file) {
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  // The rename has happened; a folder that cannot be flushed is not worth failing for.
  core::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());
}

}  // namespace

std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

Result<Source> open_source(const fs::path& path) {
  const auto refuse = [](const struct stat& st) -> std::optional<std::unexpected<std::string>> {
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    return std::nullopt;
  };
  // Looked at before it is opened: opening a device can have effects of its own, and a FIFO
  // would wait for a writer.
  const auto before = stat_of(path);
  if (!before) return os_failure();
  if (auto refused = refuse(*before)) return *refused;
  Source source;
  source.fd = core::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!source.fd) return os_failure();
  // What was opened is checked again: the path may have been replaced in between.
  if (::fstat(source.fd.get(), &source.st) != 0) return os_failure();
  if (auto refused = refuse(source.st)) return *refused;
  return source;
}

Result<TempFile> create_temp_beside(const fs::path& beside) {
  std::string pattern = beside.native() + std::string(kTempInfix) + "XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return os_failure();
  return TempFile{core::UniqueFd(fd), fs::path(pattern)};
}

std::vector<Temporary> temporaries_in(const fs::path& folder) {
  std::vector<Temporary> found;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string filename = it->path().filename().native();
    std::string_view name = filename;
    bool sidecar = false;
    for (std::string_view suffix : kSidecars) {
      if (name.ends_with(suffix)) {
        name.remove_suffix(suffix.size());
        sidecar = true;
        break;
      }
    }
    if (const auto base = made_for(name))
      found.push_back({it->path(), std::string(*base), sidecar});
  }
  return found;
}

Result<> copy_contents(const Source& source, const TempFile& temp) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(source.fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put =
          ::write(temp.fd.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return os_failure();
      }
      done += put;
    }
  }
  if (::fchmod(temp.fd.get(), source.st.st_mode & 07777) != 0) return os_failure();
  const struct timespec times[2] = {source.st.st_atim, source.st.st_mtim};
  if (::futimens(temp.fd.get(), times) != 0) return os_failure();
  if (::fsync(temp.fd.get()) != 0) return os_failure();
  return {};
}

Result<> settle(const fs::path& path, const struct stat& like) {
  core::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return os_failure();
  if (::fchmod(fd.get(), like.st_mode & 07777) != 0) return os_failure();
  const struct timespec times[2] = {like.st_atim, like.st_mtim};
  if (::futimens(fd.get(), times) != 0) return os_failure();
  if (::fsync(fd.get()) != 0) return os_failure();
  return {};
}

Result<> rename_durably(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_failure();
  flush_folder_of(to);
  return {};
}

Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) return os_failure();
    // A file system without the flag: a second link is made only when the name is free.
    if (::link(from.c_str(), to.c_str()) != 0) {
      if (errno == EEXIST) return false;
      return os_failure();
    }
    (void)::unlink(from.c_str());
  }
  flush_folder_of(to);
  return true;
}

Result<> remove_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_failure();
  return {};
}

}  // namespace velqo::store::files
