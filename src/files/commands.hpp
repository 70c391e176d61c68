// The file commands: whole-file and chunked reads and writes, existence and size, deletion
// inside the user data folder, folders, the two user paths, digests and file information,
// grants to the shell's file scopes, the folder picker and directory listing. Each takes its
// typed arguments and gives the JSON text of its answer (or the text that rejects the call).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "files/listing.hpp"
#include "platform/ipc.hpp"
#include "platform/shell.hpp"

namespace velqo::files {

using core::Answer;
using Bytes = std::vector<std::uint8_t>;

// Files and folders
[[nodiscard]] Answer read_file(std::string file_path);
[[nodiscard]] Answer read_text_file(std::string file_path, std::string encoding);
[[nodiscard]] Answer write_file(std::string file_path, Bytes data, std::optional<std::string> mode);
[[nodiscard]] Answer write_text_file(std::string file_path, std::string data,
                                     std::optional<std::string> mode,
                                     std::optional<std::string> encoding);
[[nodiscard]] Answer read_file_stream(std::string file_path, std::uint64_t chunk_index,
                                      std::uint64_t chunk_size);
[[nodiscard]] Answer write_file_stream(std::string file_path, Bytes chunk, bool is_first);
[[nodiscard]] Answer file_exists(std::string file_path);
[[nodiscard]] Answer get_file_size(std::string file_path);
[[nodiscard]] Answer delete_file(std::string file_path);
[[nodiscard]] Answer ensure_dir(std::string dir_path);
[[nodiscard]] Answer create_directory(std::string dir_path, bool recursive);
[[nodiscard]] Answer directory_exists(std::string dir_path);
[[nodiscard]] Answer get_user_data_path();
[[nodiscard]] Answer get_user_home_path();

// Digests and file information
[[nodiscard]] Answer calculate_md5(std::string file_path);
[[nodiscard]] Answer calculate_md5_from_text(std::string text);
[[nodiscard]] Answer calculate_md5_from_binary(Bytes data);
[[nodiscard]] Answer get_file_info(std::string file_path);

// Grants and the folder picker
[[nodiscard]] Answer allow_file_access(platform::Scopes& scopes, std::string file_path);
[[nodiscard]] Answer allow_files_access(platform::Scopes& scopes,
                                        std::vector<std::string> file_paths);
// Answers through the resolver once the user closes the picker, however long that takes.
void open_directory_dialog(platform::Shell& shell, platform::Resolver resolver);

// Listing
[[nodiscard]] Answer list_directory(std::string dir_path, DirectoryListOptions options);

}  // namespace velqo::files
