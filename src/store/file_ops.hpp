// File operations of backup and restore. Failures carry the system's error text.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace velqo::store::files {

using core::Result;

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

[[nodiscard]] inline FileId file_id(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

// stat(2), following links; nothing when it fails.
[[nodiscard]] std::optional<struct stat> stat_of(const std::filesystem::path& path);

// An open regular file to read from, with its status. A folder fails with "Is a directory",
// anything else that is not a regular file (a FIFO, a device, a socket) with "not a regular
// file"; neither is opened, and the open never waits for a writer.
struct Source {
  core::UniqueFd fd;
  struct stat st {};
};
[[nodiscard]] Result<Source> open_source(const std::filesystem::path& path);

// A new, empty file in the folder of `beside`, named after it: "<name>.tmp-" and six random
// letters or digits.
struct TempFile {
  core::UniqueFd fd;
  std::filesystem::path path;
};
[[nodiscard]] Result<TempFile> create_temp_beside(const std::filesystem::path& beside);

// A file that create_temp_beside made, or one SQLite keeps beside such a file (its journal,
// write-ahead log or shared memory), found in a folder.
struct Temporary {
  std::filesystem::path path;
  std::string made_for;  // the name it was made beside
  bool sidecar = false;  // SQLite's file beside the temporary one
};
// The regular files in `folder` that carry the names above; a folder that cannot be listed has
// none.
[[nodiscard]] std::vector<Temporary> temporaries_in(const std::filesystem::path& folder);

// Copies all of `source` into the temporary file, gives it the source's permission bits and
// times, and flushes it to disk.
[[nodiscard]] Result<> copy_contents(const Source& source, const TempFile& temp);

// Gives the file at `path` these permission bits and times, and flushes it to disk.
[[nodiscard]] Result<> settle(const std::filesystem::path& path, const struct stat& like);

// rename(2), then a flush of the folder so that the new name survives a crash.
[[nodiscard]] Result<> rename_durably(const std::filesystem::path& from,
                                      const std::filesystem::path& to);

// Gives `from` the name `to` and flushes the folder; false, with nothing changed, when the name
// is taken already.
[[nodiscard]] Result<bool> rename_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to);

// Removes the file when it exists; a file that is not there is no failure.
[[nodiscard]] Result<> remove_if_present(const std::filesystem::path& path);

}  // namespace velqo::store::files
