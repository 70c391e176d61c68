#include "mcp/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "core/error.hpp"
#include "core/fd_io.hpp"
#include "core/unique_fd.hpp"

namespace velqo::mcp {
namespace {

using core::UniqueFd;
using Components = std::vector<std::string>;
using Step = UnpackError::Step;

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

std::unexpected<UnpackError> fail(Step step, std::string detail) {
  return std::unexpected(UnpackError{step, std::move(detail)});
}
std::unexpected<UnpackError> fail_errno(Step step, int errnum) {
  return fail(step, core::os_error_text(errnum));
}
std::string reader_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// Names as stored: libarchive's UTF-8 form where it has one, else the raw bytes.
const char* entry_name(archive_entry* e) {
  if (const char* utf8 = archive_entry_pathname_utf8(e)) return utf8;
  return archive_entry_pathname(e);
}
const char* symlink_target(archive_entry* e) {
  if (const char* utf8 = archive_entry_symlink_utf8(e)) return utf8;
  return archive_entry_symlink(e);
}
const char* hardlink_target(archive_entry* e) {
  if (const char* utf8 = archive_entry_hardlink_utf8(e)) return utf8;
  return archive_entry_hardlink(e);
}

bool is_drive(std::string_view c) {
  return c.size() == 2 && c[1] == ':' &&
         ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

// The target folder, through which every entry is written. Folders below it are opened one
// component at a time with O_NOFOLLOW, so an entry can never be written through a link (one
// the archive made, or one that was there before).
class Tree {
 public:
  explicit Tree(UniqueFd root) : m_root(std::move(root)) {}

  // The folder of these components, created (with its parents) when `create` and missing.
  [[nodiscard]] std::expected<UniqueFd, std::string> folder(std::span<const std::string> parts,
                                                            bool create) const {
    UniqueFd current(::fcntl(m_root.get(), F_DUPFD_CLOEXEC, 0));
    if (!current) return std::unexpected(core::os_error_text(errno));
    for (const std::string& part : parts) {
      if (create && ::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
        return std::unexpected(core::os_error_text(errno));
      UniqueFd next(
          ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) {
        if (errno == ELOOP || errno == ENOTDIR)
          return std::unexpected("will not write through \"" + part +
                                 "\": it is not a plain folder");
        return std::unexpected(core::os_error_text(errno));
      }
      current = std::move(next);
    }
    return current;
  }

 private:
  UniqueFd m_root;
};

std::expected<Tree, UnpackError> open_tree(const std::filesystem::path& target, Step step) {
  UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return fail_errno(step, errno);
  return Tree(std::move(root));
}

// A symbolic link stays inside when its target is relative, climbs (with leading "..") no
// higher than the top of the tree, and never climbs again after descending: a ".." behind a
// link could otherwise lead anywhere.
bool symlink_stays_inside(std::string_view target, std::size_t depth) {
  if (target.empty() || target.front() == '/') return false;
  bool descended = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t end = std::min(target.find('/', start), target.size());
    const std::string_view part = target.substr(start, end - start);
    if (part == "..") {
      if (descended || depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    start = end + 1;
  }
  return true;
}

std::expected<void, std::string> copy_data(archive* a, int fd) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return std::unexpected(reader_text(a));
    // Sparse entries come with holes between their blocks.
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
      return std::unexpected(core::os_error_text(errno));
    if (auto written = core::write_all(fd, {static_cast<const std::uint8_t*>(block), size});
        !written)
      return written;
  }
}

enum class Existing : std::uint8_t {
  truncate,  // an existing file is overwritten in place
  replace,   // an existing file is removed first
};

struct FileWrite {
  mode_t mode;
  Existing existing;
  std::optional<time_t> mtime;
};

std::expected<void, std::string> write_file(archive* a, const Tree& tree, const Components& path,
                                            const FileWrite& how) {
  const auto parent = tree.folder(std::span(path).first(path.size() - 1), true);
  if (!parent) return std::unexpected(parent.error());
  const std::string& name = path.back();
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  if (how.existing == Existing::replace) {
    if (::unlinkat(parent->get(), name.c_str(), 0) != 0 && errno != ENOENT)
      return std::unexpected(core::os_error_text(errno));
    flags |= O_EXCL;
  } else {
    flags |= O_TRUNC;
  }
  UniqueFd fd(::openat(parent->get(), name.c_str(), flags, 0600));
  if (!fd) {
    if (errno == ELOOP) return std::unexpected("will not write through the link \"" + name + "\"");
    return std::unexpected(core::os_error_text(errno));
  }
  if (auto copied = copy_data(a, fd.get()); !copied) return copied;
  if (how.mtime) {
    const timespec times[2] = {{*how.mtime, 0}, {*how.mtime, 0}};
    if (::futimens(fd.get(), times) != 0) return std::unexpected(core::os_error_text(errno));
  }
  if (::fchmod(fd.get(), how.mode) != 0) return std::unexpected(core::os_error_text(errno));
  return {};
}

std::expected<void, std::string> write_symlink(const Tree& tree, const Components& path,
                                               const char* target) {
  if (target == nullptr || !symlink_stays_inside(target, path.size() - 1))
    return std::unexpected("the link \"" + path.back() + "\" points outside the target folder");
  const auto parent = tree.folder(std::span(path).first(path.size() - 1), true);
  if (!parent) return std::unexpected(parent.error());
  if (::unlinkat(parent->get(), path.back().c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected(core::os_error_text(errno));
  if (::symlinkat(target, parent->get(), path.back().c_str()) != 0)
    return std::unexpected(core::os_error_text(errno));
  return {};
}

// Where a tar entry goes below the target: its first component is dropped (a leading root,
// "." or ".." is that component), and of the rest only plain components remain.
Components tar_output_path(std::string_view stored) {
  Components path = clean_entry_path(stored);
  const std::string_view name = stored.substr(0, stored.find('\0'));
  const std::string_view first = name.substr(0, name.find_first_of("/\\"));
  const bool plain_first = !first.empty() && first != "." && first != ".." && !is_drive(first);
  if (plain_first && !path.empty()) path.erase(path.begin());
  return path;
}

// A hard link names another entry of the archive, so its target is read as an archive path.
std::expected<void, std::string> write_hardlink(const Tree& tree, const Components& path,
                                                std::string_view stored_target) {
  const bool climbs = stored_target.starts_with('/') || stored_target.starts_with('\\') ||
                      stored_target.find("..") != std::string_view::npos;
  const Components source = tar_output_path(stored_target);
  if (climbs || source.empty())
    return std::unexpected("the hard link \"" + path.back() +
                           "\" points outside the target folder");
  const auto from = tree.folder(std::span(source).first(source.size() - 1), false);
  if (!from) return std::unexpected(from.error());
  const auto parent = tree.folder(std::span(path).first(path.size() - 1), true);
  if (!parent) return std::unexpected(parent.error());
  if (::linkat(from->get(), source.back().c_str(), parent->get(), path.back().c_str(), 0) != 0)
    return std::unexpected(core::os_error_text(errno));
  return {};
}

// Folder modes are set once everything is written, so that a read-only folder can still be
// filled.
struct FolderMode {
  Components path;
  mode_t mode;
};
std::expected<void, std::string> apply_folder_modes(const Tree& tree,
                                                    const std::vector<FolderMode>& modes) {
  for (auto it = modes.rbegin(); it != modes.rend(); ++it) {
    const auto fd = tree.folder(it->path, false);
    if (!fd) return std::unexpected(fd.error());
    if (::fchmod(fd->get(), it->mode) != 0) return std::unexpected(core::os_error_text(errno));
  }
  return {};
}

mode_t masked(mode_t mode) {
  return mode & 0777;
}

// The archive file, opened by us so that a missing file reports the system's own text.
std::expected<UniqueFd, UnpackError> open_archive_file(const std::filesystem::path& archive) {
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail_errno(Step::open, errno);
  return fd;
}

std::expected<Reader, UnpackError> zip_reader(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail_errno(Step::extract, errno);
  Reader r(archive_read_new());
  if (!r) return fail(Step::extract, "out of memory");
  archive_read_support_format_zip_seekable(r.get());
  if (archive_read_open_fd(r.get(), fd, 64 * 1024) != ARCHIVE_OK)
    return fail(Step::extract, reader_text(r.get()));
  return r;
}

}  // namespace

std::vector<std::string> clean_entry_path(std::string_view stored) {
  stored = stored.substr(0, stored.find('\0'));
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= stored.size()) {
    const std::size_t end = std::min(stored.find_first_of("/\\", start), stored.size());
    const std::string_view part = stored.substr(start, end - start);
    if (!part.empty() && part != "." && part != ".." && !is_drive(part)) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

std::expected<void, UnpackError> unpack_zip(const std::filesystem::path& archive,
                                            const std::filesystem::path& target) {
  auto file = open_archive_file(archive);
  if (!file) return std::unexpected(file.error());
  auto tree = open_tree(target, Step::extract);
  if (!tree) return std::unexpected(tree.error());

  // First pass: the cleaned names, to decide whether one top folder holds everything.
  std::vector<Components> paths;
  {
    auto r = zip_reader(file->get());
    if (!r) return std::unexpected(r.error());
    archive_entry* e = nullptr;
    for (int rc; (rc = archive_read_next_header(r->get(), &e)) != ARCHIVE_EOF;) {
      if (rc < ARCHIVE_WARN) return fail(Step::extract, reader_text(r->get()));
      const char* name = entry_name(e);
      if (name == nullptr) return fail(Step::extract, reader_text(r->get()));
      paths.push_back(clean_entry_path(name));
    }
  }
  bool strip = paths.size() >= 2 && !paths.front().empty();
  for (std::size_t i = 0; strip && i < paths.size(); ++i)
    strip = !paths[i].empty() && paths[i].front() == paths.front().front();

  auto r = zip_reader(file->get());
  if (!r) return std::unexpected(r.error());
  archive_entry* e = nullptr;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (archive_read_next_header(r->get(), &e) < ARCHIVE_WARN)
      return fail(Step::extract, reader_text(r->get()));
    Components path = std::move(paths[i]);
    if (strip) path.erase(path.begin());
    if (path.empty()) continue;
    const std::string_view stored = entry_name(e);
    std::expected<void, std::string> written;
    if (stored.ends_with('/') || archive_entry_filetype(e) == AE_IFDIR) {
      auto dir = tree->folder(path, true);
      if (!dir) written = std::unexpected(dir.error());
    } else if (archive_entry_filetype(e) == AE_IFLNK) {
      written = write_symlink(*tree, path, symlink_target(e));
    } else {
      // Files stay writable by their owner, so that a later installation can replace them.
      const mode_t perm = masked(archive_entry_perm(e));
      written = write_file(r->get(), *tree, path,
                           {perm == 0 ? mode_t{0644} : perm | 0600, Existing::truncate, {}});
    }
    if (!written) return fail(Step::extract, std::move(written.error()));
  }
  return {};
}

std::expected<void, UnpackError> unpack_tar_gz(const std::filesystem::path& archive,
                                               const std::filesystem::path& target) {
  auto file = open_archive_file(archive);
  if (!file) return std::unexpected(file.error());
  auto tree = open_tree(target, Step::create_dir);
  if (!tree) return std::unexpected(tree.error());

  Reader r(archive_read_new());
  if (!r) return fail(Step::read, "out of memory");
  archive_read_support_format_tar(r.get());
  archive_read_support_format_gnutar(r.get());
  // Always through gzip, whatever the file is called: plain tar is not accepted.
  if (archive_read_append_filter(r.get(), ARCHIVE_FILTER_GZIP) != ARCHIVE_OK ||
      archive_read_open_fd(r.get(), file->get(), 64 * 1024) != ARCHIVE_OK)
    return fail(Step::read, reader_text(r.get()));

  std::vector<FolderMode> folder_modes;
  archive_entry* e = nullptr;
  for (int rc; (rc = archive_read_next_header(r.get(), &e)) != ARCHIVE_EOF;) {
    if (rc < ARCHIVE_WARN) return fail(Step::read, reader_text(r.get()));
    const char* name = entry_name(e);
    if (name == nullptr) return fail(Step::entry_path, reader_text(r.get()));
    const std::string_view stored = name;
    const Components path = tar_output_path(stored);

    mode_t mode = masked(archive_entry_perm(e));
    if ((mode & 0200) == 0) mode &= ~mode_t{0222};
    const auto type = archive_entry_filetype(e);
    const char* hardlink = hardlink_target(e);
    const bool folder =
        type == AE_IFDIR || (hardlink == nullptr && type != AE_IFLNK && stored.ends_with('/'));

    if (path.size() > 1) {
      if (auto parent = tree->folder(std::span(path).first(path.size() - 1), true); !parent)
        return fail(Step::create_dir, std::move(parent.error()));
    }
    std::expected<void, std::string> written;
    if (folder) {
      if (auto dir = tree->folder(path, true); !dir)
        written = std::unexpected(dir.error());
      else if (!path.empty())
        folder_modes.push_back({path, mode});
    } else if (path.empty()) {
      written = std::unexpected(core::os_error_text(EISDIR));
    } else if (hardlink != nullptr) {
      written = write_hardlink(*tree, path, hardlink);
    } else if (type == AE_IFLNK) {
      written = write_symlink(*tree, path, symlink_target(e));
    } else {
      const time_t mtime = archive_entry_mtime(e) == 0 ? 1 : archive_entry_mtime(e);
      written = write_file(r.get(), *tree, path, {mode, Existing::replace, mtime});
    }
    if (!written) return fail(Step::extract, std::move(written.error()));
  }
  if (auto applied = apply_folder_modes(*tree, folder_modes); !applied)
    return fail(Step::extract, std::move(applied.error()));
  return {};
}

}  // namespace velqo::mcp
