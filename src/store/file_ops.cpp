#include "store/file_ops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/error.hpp"

namespace velqo::store::files {
namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> os_failure(int errnum = errno) {
  return std::unexpected(core::os_error_text(errnum));
}

}  // namespace

std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

Result<Source> open_source(const fs::path& path) {
  Source source;
  source.fd = core::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.fd) return os_failure();
  if (::fstat(source.fd.get(), &source.st) != 0) return os_failure();
  if (S_ISDIR(source.st.st_mode)) return os_failure(EISDIR);
  return source;
}

Result<TempFile> create_temp_beside(const fs::path& beside) {
  std::string pattern = beside.native() + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return os_failure();
  return TempFile{core::UniqueFd(fd), fs::path(pattern)};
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
  fs::path folder = to.parent_path();
  if (folder.empty()) folder = ".";
  // The rename has happened; a folder that cannot be flushed is not worth failing for.
  core::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());
  return {};
}

Result<> copy_file(const fs::path& source_path, const fs::path& target) {
  auto source = open_source(source_path);
  if (!source) return std::unexpected(std::move(source.error()));
  auto temp = create_temp_beside(target);
  if (!temp) return std::unexpected(std::move(temp.error()));
  auto done = copy_contents(*source, *temp);
  if (done) done = rename_durably(temp->path, target);
  if (!done) ::unlink(temp->path.c_str());
  return done;
}

Result<> remove_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_failure();
  return {};
}

}  // namespace velqo::store::files
