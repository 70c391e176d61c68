// Unpacking zip and gzip-compressed tar archives into a folder. libarchive reads the archives;
// our own writer puts the entries on disk, so that no entry can ever land outside the target:
// names are cleaned to plain components, every folder on the way is opened without following
// links, links are made only when their target stays inside, and modes are masked to 0777.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velqo::mcp {

// The plain components of a stored entry name: cut at the first NUL, "/" and "\" both separate,
// and empty, ".", ".." and drive ("C:") components are dropped.
[[nodiscard]] std::vector<std::string> clean_entry_path(std::string_view stored);

struct UnpackError {
  enum class Step : std::uint8_t {
    open,        // the archive file cannot be opened
    read,        // the next entry cannot be read (or the file is no such archive)
    entry_path,  // an entry's path cannot be decoded
    create_dir,  // a parent folder of an entry cannot be created
    extract,     // an entry cannot be written
  };
  Step step;
  std::string detail;  // the system's or the archive reader's description
};

// Unpacks a zip archive, read through its central directory (entries stored or compressed with
// deflate, bzip2 or zstd), into `target`, which must exist. When the archive holds at least two
// entries and all of them lie under the first entry's first component, that component is
// removed from every path (an entry left with no path is skipped). Names ending in "/" are
// folders; everything else is a file, created or overwritten.
[[nodiscard]] std::expected<void, UnpackError> unpack_zip(const std::filesystem::path& archive,
                                                          const std::filesystem::path& target);

// Unpacks a gzip-compressed tar archive into `target`, which must exist. The first component of
// every path is removed (a leading root, "." or ".." counts as that component), then only plain
// components remain; a path left empty is `target` itself (which only a folder entry can be).
// Folders, files (with their modification time; a time of 0 becomes 1 s after the epoch), and links
// whose targets stay inside are written; any other kind becomes a plain file. A mode without the
// owner-write bit makes the entry read-only.
[[nodiscard]] std::expected<void, UnpackError> unpack_tar_gz(const std::filesystem::path& archive,
                                                             const std::filesystem::path& target);

}  // namespace velqo::mcp
