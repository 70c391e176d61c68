#include "files/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "files/commands.hpp"
#include "files/io.hpp"
#include "files/paths.hpp"
#include "files/replies.hpp"

namespace velqo::core::json {

namespace {

using files::DirectoryListOptions;

constexpr std::array<std::string_view, 7> kMembers = {"recursive",    "max_depth",  "include_files",
                                                      "include_dirs", "extensions", "sort_by",
                                                      "sort_order"};

std::optional<ReadError> read_member(DirectoryListOptions& out, std::size_t index, const Value& v) {
  auto assign = [&](auto& member) -> std::optional<ReadError> {
    using M = std::remove_cvref_t<decltype(member)>;
    auto r = Decoder<M>::read(v);
    if (!r) return std::move(r.error());
    member = std::move(*r);
    return std::nullopt;
  };
  switch (index) {
    case 0:
      return assign(out.recursive);
    case 1:
      return assign(out.max_depth);
    case 2:
      return assign(out.include_files);
    case 3:
      return assign(out.include_dirs);
    case 4:
      return assign(out.extensions);
    case 5:
      return assign(out.sort_by);
    default:
      return assign(out.sort_order);
  }
}

}  // namespace

ReadResult<DirectoryListOptions> Decoder<DirectoryListOptions>::read(const Value& v) {
  DirectoryListOptions out;
  if (v.is_object()) {
    // The argument object arrives parsed: a key given twice holds its last value.
    std::array<const Value*, kMembers.size()> given{};
    for (const Member& m : v.as_object()) {
      const auto* at = std::ranges::find(kMembers, m.key);
      if (at != kMembers.end()) given[static_cast<std::size_t>(at - kMembers.begin())] = &m.value;
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
      if (given[i] == nullptr) continue;
      if (auto error = read_member(out, i, *given[i])) return std::unexpected(std::move(*error));
    }
    return out;
  }
  if (v.kind() == Kind::array) {
    // The members are read before the length is judged, so a member's own error comes first.
    const Array& elements = v.as_array();
    for (std::size_t i = 0; i < std::min(elements.size(), kMembers.size()); ++i) {
      if (auto error = read_member(out, i, elements[i])) return std::unexpected(std::move(*error));
    }
    if (elements.size() > kMembers.size())
      return std::unexpected(invalid_length(elements.size(), "fewer elements in array", v));
    return out;
  }
  if (v.kind() == Kind::bytes) {
    // An array of small numbers arrives as bytes; its first element already has the wrong type.
    const Bytes& bytes = v.as_bytes();
    if (!bytes.empty()) {
      Value first(bytes.front());
      first.set_end_offset(v.end_offset());
      if (auto error = read_member(out, 0, first)) return std::unexpected(std::move(*error));
    }
    if (bytes.size() > kMembers.size())
      return std::unexpected(invalid_length(bytes.size(), "fewer elements in array", v));
    return out;
  }
  return std::unexpected(invalid_type(v, expecting()));
}

}  // namespace velqo::core::json

namespace velqo::files {

namespace {

struct FileEntry {
  std::string name;
  std::string path;
  bool is_directory = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> last_modified;
  std::optional<std::string> extension;
  std::uint64_t depth = 0;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::optional<std::uint64_t> modified_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.ends_with('/')) path.push_back('/');
  path.append(name);
  return path;
}

// Appends the entries of one folder (and of the subfolders it descends into); the error that
// stopped the walk of this folder, if any.
core::Result<void> walk_directory(const std::string& folder, const DirectoryListOptions& options,
                                  std::vector<FileEntry>& list, std::uint64_t depth) {
  if (depth > options.max_depth) return {};
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(io_error());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(io_error());
      return {};
    }
    const std::string_view raw_name = entry->d_name;
    if (raw_name == "." || raw_name == "..") continue;
    const std::string path = join(folder, raw_name);
    // The entry itself, links not followed: a link to a folder is not a folder here.
    struct stat st {};
    const bool have_stat =
        ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    const bool is_folder = entry->d_type == DT_DIR ||
                           (entry->d_type == DT_UNKNOWN && have_stat && S_ISDIR(st.st_mode));
    FileEntry out{.name = core::utf8::lossy(raw_name),
                  .path = core::utf8::lossy(path),
                  .is_directory = is_folder,
                  .last_modified = have_stat ? modified_ms(st) : std::nullopt,
                  .extension = std::nullopt,
                  .depth = depth};
    if (is_folder) {
      if (!options.include_dirs) continue;
      list.push_back(std::move(out));
      // A subfolder that cannot be read is cut short without failing the listing.
      if (options.recursive && depth < options.max_depth)
        (void)walk_directory(path, options, list, depth + 1);
      continue;
    }
    if (!options.include_files) continue;
    if (const auto extension = name_extension(raw_name);
        extension && core::utf8::is_valid(*extension)) {
      out.extension = core::to_lower(*extension);
    }
    if (!options.extensions.empty() &&
        (!out.extension ||
         std::ranges::find(options.extensions, *out.extension) == options.extensions.end())) {
      continue;
    }
    out.size = have_stat ? static_cast<std::uint64_t>(st.st_size) : 0;
    list.push_back(std::move(out));
  }
}

bool compare_file_entries(const FileEntry& a, const FileEntry& b,
                          const DirectoryListOptions& options) {
  const bool desc = options.sort_order == "desc";
  auto ordered = [desc](const auto& x, const auto& y) { return desc ? y < x : x < y; };
  if (options.sort_by == "modified")
    return ordered(a.last_modified.value_or(0), b.last_modified.value_or(0));
  if (options.sort_by == "size") return ordered(a.size, b.size);
  return ordered(std::string_view(a.name), std::string_view(b.name));
}

void write_entry(core::json::Writer& w, const FileEntry& e) {
  w.begin_object().member("name", e.name).member("path", e.path);
  w.member("isDirectory", e.is_directory).member("size", e.size);
  w.member_if("lastModified", e.last_modified).member_if("extension", e.extension);
  w.member("depth", e.depth).end_object();
}

}  // namespace

Answer list_directory(std::string dir_path, DirectoryListOptions options) {
  auto st = stat_path(dir_path);
  if (!st || dir_path.empty()) return fs_failed("目录不存在");
  if (!S_ISDIR(st->st_mode)) return fs_failed("路径不是目录");
  std::vector<FileEntry> list;
  if (auto walked = walk_directory(dir_path, options, list, 0); !walked)
    return fs_failed("读取目录失败: " + walked.error());
  std::ranges::stable_sort(list, [&options](const FileEntry& a, const FileEntry& b) {
    return compare_file_entries(a, b, options);
  });
  return fs_data([&](core::json::Writer& w) {
    w.begin_array();
    for (const FileEntry& e : list) write_entry(w, e);
    w.end_array();
  });
}

}  // namespace velqo::files
