// The files family's rows: file and folder commands, digests, grants, the folder picker and
// listing. The quick ones run inline, as the page expects them answered in the order it calls;
// the chunked write and the picker run as tasks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/arguments.hpp"
#include "files/commands.hpp"

namespace velqo::app::rows {

namespace files_detail {
// A command that needs nothing but its arguments.
template <auto Fn, class... Args>
constexpr Command row(std::string_view name, Runs runs = Runs::inline_call) {
  return plain_row<Fn, Args...>(name, runs);
}
// A command that grows the shell's scopes.
template <auto Fn, class... Args>
Answer on_scopes(Context& ctx, typename Args::type... values) {
  return Fn(ctx.app.shell, std::move(values)...);
}
template <auto Fn, class... Args>
constexpr Command scopes_row(std::string_view name) {
  return Command{name, Runs::inline_call, Needs::nothing, &bind<on_scopes<Fn, Args...>, Args...>};
}
// The picker answers from its completion, whenever the user closes it.
inline Answer open_directory_dialog(Context& ctx) {
  files::open_directory_dialog(ctx.app.shell, ctx.defer());
  return null_answer();
}

using Path = Arg<"filePath", std::string>;
using Dir = Arg<"dirPath", std::string>;
using Bytes = std::vector<std::uint8_t>;
using Text = std::optional<std::string>;
}  // namespace files_detail

inline constexpr std::array kFilesRows{
    files_detail::row<files::read_file, files_detail::Path>("read_file"),
    files_detail::row<files::read_text_file, files_detail::Path, Arg<"encoding", std::string>>(
        "read_text_file"),
    files_detail::row<files::write_file, files_detail::Path, Arg<"data", files_detail::Bytes>,
                      Arg<"mode", files_detail::Text>>("write_file"),
    files_detail::row<files::write_text_file, files_detail::Path, Arg<"data", std::string>,
                      Arg<"mode", files_detail::Text>, Arg<"encoding", files_detail::Text>>(
        "write_text_file"),
    files_detail::row<files::read_file_stream, files_detail::Path, Arg<"chunkIndex", std::uint64_t>,
                      Arg<"chunkSize", std::uint64_t>>("read_file_stream"),
    files_detail::row<files::write_file_stream, files_detail::Path,
                      Arg<"chunk", files_detail::Bytes>, Arg<"isFirst", bool>>("write_file_stream",
                                                                               Runs::task),
    files_detail::row<files::file_exists, files_detail::Path>("file_exists"),
    files_detail::row<files::get_file_size, files_detail::Path>("get_file_size"),
    files_detail::row<files::get_file_info, files_detail::Path>("get_file_info"),
    files_detail::row<files::delete_file, files_detail::Path>("delete_file"),
    files_detail::row<files::ensure_dir, files_detail::Dir>("ensure_dir"),
    files_detail::row<files::list_directory, files_detail::Dir,
                      Arg<"options", files::DirectoryListOptions>>("list_directory"),
    files_detail::row<files::create_directory, files_detail::Dir, Arg<"recursive", bool>>(
        "create_directory"),
    files_detail::row<files::directory_exists, files_detail::Dir>("directory_exists"),
    files_detail::row<files::get_user_data_path>("get_user_data_path"),
    files_detail::row<files::get_user_home_path>("get_user_home_path"),
    files_detail::scopes_row<files::allow_file_access, files_detail::Path>("allow_file_access"),
    files_detail::scopes_row<files::allow_files_access, Arg<"filePaths", std::vector<std::string>>>(
        "allow_files_access"),
    Command{"open_directory_dialog", Runs::task, Needs::nothing,
            &bind<files_detail::open_directory_dialog>},
    files_detail::row<files::calculate_md5, files_detail::Path>("calculate_md5"),
    files_detail::row<files::calculate_md5_from_text, Arg<"text", std::string>>(
        "calculate_md5_from_text"),
    files_detail::row<files::calculate_md5_from_binary, Arg<"data", files_detail::Bytes>>(
        "calculate_md5_from_binary"),
};

}  // namespace velqo::app::rows
