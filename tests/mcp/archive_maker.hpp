// Writes zip and gzip-compressed tar archives with exactly the entries a test names (hostile
// names, links and modes included), with libarchive's writer.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velqo::test {

struct ArchiveEntry {
  enum class Kind { file, folder, symlink, hardlink };
  std::string name;
  Kind kind = Kind::file;
  std::string data;  // a file's bytes, or a link's target
  mode_t mode = 0644;
  time_t mtime = 1700000000;
};

inline ArchiveEntry file_entry(std::string name, std::string data = "x", mode_t mode = 0644) {
  return {std::move(name), ArchiveEntry::Kind::file, std::move(data), mode};
}
inline ArchiveEntry folder_entry(std::string name) {
  return {std::move(name), ArchiveEntry::Kind::folder, "", 0755};
}
inline ArchiveEntry symlink_entry(std::string name, std::string target) {
  return {std::move(name), ArchiveEntry::Kind::symlink, std::move(target), 0777};
}
inline ArchiveEntry hardlink_entry(std::string name, std::string target) {
  return {std::move(name), ArchiveEntry::Kind::hardlink, std::move(target), 0644};
}

enum class ArchiveFormat { zip, tar_gz, tar };

inline void write_archive(const std::filesystem::path& out, ArchiveFormat format,
                          const std::vector<ArchiveEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            &archive_write_free);
  if (format == ArchiveFormat::zip) {
    archive_write_set_format_zip(a.get());
  } else {
    archive_write_set_format_pax_restricted(a.get());
    if (format == ArchiveFormat::tar_gz) archive_write_add_filter_gzip(a.get());
  }
  if (archive_write_open_filename(a.get(), out.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a.get()));
  for (const ArchiveEntry& item : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(),
                                                                    &archive_entry_free);
    archive_entry_copy_pathname(e.get(), item.name.c_str());
    archive_entry_set_perm(e.get(), item.mode);
    archive_entry_set_mtime(e.get(), item.mtime, 0);
    switch (item.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(item.data.size()));
        break;
      case ArchiveEntry::Kind::folder:
        archive_entry_set_filetype(e.get(), AE_IFDIR);
        break;
      case ArchiveEntry::Kind::symlink:
        archive_entry_set_filetype(e.get(), AE_IFLNK);
        archive_entry_copy_symlink(e.get(), item.data.c_str());
        break;
      case ArchiveEntry::Kind::hardlink:
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_copy_hardlink(e.get(), item.data.c_str());
        break;
    }
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(a.get()));
    if (item.kind == ArchiveEntry::Kind::file && !item.data.empty())
      archive_write_data(a.get(), item.data.data(), item.data.size());
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a.get()));
}

}  // namespace velqo::test
