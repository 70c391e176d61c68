// The file-system plugin: whole-file reads and writes, folders, metadata, open files and line
// readers. Every path passes the "fs" global scope, or the shell's run-time file scope, before
// anything touches the disk; the command then works on the path as it was resolved for that
// check, so a link cannot send it elsewhere afterwards.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/guarded.hpp"
#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/utf8.hpp"
#include "plugins/catalogue.hpp"
#include "plugins/fs_files.hpp"
#include "plugins/fs_scope.hpp"

namespace velqo::plugins {
namespace {

namespace fs = std::filesystem;

struct WriteOptions {
  std::optional<bool> append;
  std::optional<bool> create;
  std::optional<bool> create_new;
};

struct OpenOptions {
  std::optional<bool> read;
  std::optional<bool> write;
  std::optional<bool> append;
  std::optional<bool> truncate;
  std::optional<bool> create;
  std::optional<bool> create_new;
};

struct MkdirOptions {
  std::optional<bool> recursive;
};

}  // namespace
}  // namespace velqo::plugins

namespace velqo::core::json {

template <>
struct Record<plugins::WriteOptions> {
  static constexpr std::string_view name = "WriteFileOptions";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("append", &plugins::WriteOptions::append),
                      field("create", &plugins::WriteOptions::create),
                      field("createNew", &plugins::WriteOptions::create_new));
};

template <>
struct Record<plugins::OpenOptions> {
  static constexpr std::string_view name = "OpenOptions";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields = std::make_tuple(
      field("read", &plugins::OpenOptions::read), field("write", &plugins::OpenOptions::write),
      field("append", &plugins::OpenOptions::append),
      field("truncate", &plugins::OpenOptions::truncate),
      field("create", &plugins::OpenOptions::create),
      field("createNew", &plugins::OpenOptions::create_new));
};

template <>
struct Record<plugins::MkdirOptions> {
  static constexpr std::string_view name = "MkdirOptions";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("recursive", &plugins::MkdirOptions::recursive));
};

}  // namespace velqo::core::json

namespace velqo::plugins {
namespace {

// An open file, closed when the page closes its resource (or the last call on it ends).
struct OpenFile {
  OpenFile(core::UniqueFd fd_, std::string path_) : fd(std::move(fd_)), path(std::move(path_)) {}

  core::Guarded<core::UniqueFd> fd;  // one call at a time moves the file position
  std::string path;                  // as the page gave it, for error texts
};

struct LinesFile {
  LinesFile(files::LineReader reader_, std::string path_)
      : reader(std::move(reader_)), path(std::move(path_)) {}

  core::Guarded<files::LineReader> reader;
  std::string path;
};

// The most that one read call returns: a page that asks for more gets this much and reads on.
constexpr std::size_t max_read = 16 * 1024 * 1024;

std::string failure(std::string_view action, std::string_view path, int errnum) {
  return fmt::format("failed to {} {}: {}", action, path, core::os_error_text(errnum));
}

using fs_scope::Use;

struct CheckedPath {
  std::string given;
  fs::path target;
};

// The `path` argument, checked against the scopes for this use.
Result<CheckedPath> path_argument(Call& call, Use use) {
  auto given = VELQO_TRY(call.arg<std::string>("path"));
  auto target = VELQO_TRY(fs_scope::checked_path(call, given, use));
  return CheckedPath{std::move(given), std::move(target)};
}
template <Use U>
Result<CheckedPath> path_for(Call& call) {
  return path_argument(call, U);
}
template <Use U>
using PathArg = Read<path_for<U>>;

// The `data` argument, a byte array read in place when the payload already holds it as bytes
// (so a large write is not copied); `storage` keeps it otherwise.
struct Data {
  core::json::Bytes storage;
  std::span<const std::uint8_t> bytes;
};
Result<Data> data_argument(const Call& call) {
  if (const auto* payload = std::get_if<core::json::Value>(&call.payload())) {
    const core::json::Value* member = payload->find("data");
    if (member != nullptr && member->kind() == core::json::Kind::bytes)
      return Data{{}, member->as_bytes()};
  }
  Data data{VELQO_TRY(call.arg<core::json::Bytes>("data")), {}};
  data.bytes = data.storage;  // a moved vector keeps its buffer, so the view stays good
  return data;
}
using DataArg = Read<data_argument>;

// The `rid` argument: an object of this type that the page holds.
template <class T>
Result<std::shared_ptr<T>> resource_argument(Call& call, std::string_view what) {
  const auto rid = VELQO_TRY(call.arg<ResourceTable::Id>("rid"));
  auto object = call.services.resources.get<T>(rid);
  if (!object) return std::unexpected(fmt::format("no {} with resource id {}", what, rid));
  return object;
}

// --- Whole files and folders ---

Answer read_file(Call&, CheckedPath path) {
  auto fd = files::open_fd(path.target, O_RDONLY);
  if (!fd) return std::unexpected(failure("open", path.given, fd.error()));
  auto json = files::read_rest_as_json_array(fd->get());
  if (!json) return std::unexpected(failure("read", path.given, json.error()));
  return std::move(*json);
}

Answer read_text_file(Call&, CheckedPath path) {
  auto fd = files::open_fd(path.target, O_RDONLY);
  if (!fd) return std::unexpected(failure("open", path.given, fd.error()));
  auto text = files::read_rest(fd->get());
  if (!text) return std::unexpected(failure("read", path.given, text.error()));
  if (!core::utf8::is_valid(*text)) {
    return std::unexpected(
        fmt::format("failed to read {} as text: it is not valid UTF-8", path.given));
  }
  return json_text(*text);
}

// The path is checked for a use that the options decide, so it is read after them.
Answer write_file(Call& call, std::optional<WriteOptions> options, Data data) {
  const WriteOptions chosen = options.value_or(WriteOptions{});
  const bool create_new = chosen.create_new.value_or(false);
  const bool create = create_new || chosen.create.value_or(true);
  const CheckedPath path = VELQO_TRY(path_argument(call, create ? Use::may_create : Use::existing));

  int flags = O_WRONLY;
  flags |= chosen.append.value_or(false) ? O_APPEND : O_TRUNC;
  if (create) flags |= O_CREAT;
  if (create_new) flags |= O_EXCL;
  auto fd = files::open_fd(path.target, flags);
  if (!fd) return std::unexpected(failure("open", path.given, fd.error()));
  if (auto written = files::write_all(fd->get(), data.bytes); !written) {
    return std::unexpected(failure("write", path.given, written.error()));
  }
  return null_answer();
}

Answer exists(Call&, CheckedPath path) {
  struct stat st {};
  if (::stat(path.target.c_str(), &st) == 0) return std::string("true");
  if (errno == ENOENT || errno == ENOTDIR) return std::string("false");
  return std::unexpected(failure("look up", path.given, errno));
}

Answer make_folder(Call&, std::optional<MkdirOptions> options, CheckedPath path) {
  if (options.value_or(MkdirOptions{}).recursive.value_or(false)) {
    std::error_code error;
    fs::create_directories(path.target, error);
    if (error) return std::unexpected(failure("create folder", path.given, error.value()));
    return null_answer();
  }
  if (::mkdir(path.target.c_str(), 0777) != 0) {
    return std::unexpected(failure("create folder", path.given, errno));
  }
  return null_answer();
}

Answer read_folder(Call&, CheckedPath path) {
  auto entries = files::list_folder(path.target);
  if (!entries) return std::unexpected(failure("list folder", path.given, entries.error()));
  core::json::Writer out;
  out.begin_array();
  for (const files::DirEntry& entry : *entries) {
    out.begin_object();
    out.member("name", entry.name);
    out.member("isDirectory", entry.is_directory);
    out.member("isFile", entry.is_file);
    out.member("isSymlink", entry.is_symlink);
    out.end_object();
  }
  out.end_array();
  return std::move(out).take();
}

template <files::FinalLink FinalLink>
Answer stat_with(Call&, CheckedPath path) {
  auto st = files::stat_path(path.target, FinalLink);
  if (!st) return std::unexpected(failure("read the metadata of", path.given, st.error()));
  return files::stat_json(*st);
}

// --- Open files ---

Result<std::shared_ptr<OpenFile>> open_file_argument(Call& call) {
  return resource_argument<OpenFile>(call, "open file");
}
using FileArg = Read<open_file_argument>;

// The path is checked for a use that the options decide, so it is read after them.
Answer open_file(Call& call, std::optional<OpenOptions> options) {
  const OpenOptions chosen = options.value_or(OpenOptions{});
  const bool write = chosen.write.value_or(false);
  const bool append = chosen.append.value_or(false);
  const bool read = chosen.read.value_or(!write && !append);
  const bool truncate = chosen.truncate.value_or(false);
  const bool create_new = chosen.create_new.value_or(false);
  const bool create = create_new || chosen.create.value_or(false);
  if (!read && !write && !append) {
    return std::unexpected(std::string("invalid open options: read, write or append is needed"));
  }
  if ((truncate || create) && !write && !append) {
    return std::unexpected(
        std::string("invalid open options: create and truncate need write or append"));
  }
  if (truncate && append) {
    return std::unexpected(
        std::string("invalid open options: append and truncate exclude each other"));
  }
  CheckedPath path = VELQO_TRY(path_argument(call, create ? Use::may_create : Use::existing));

  int flags = !read ? O_WRONLY : (write || append) ? O_RDWR : O_RDONLY;
  if (append) flags |= O_APPEND;
  if (truncate) flags |= O_TRUNC;
  if (create) flags |= O_CREAT;
  if (create_new) flags |= O_EXCL;
  auto fd = files::open_fd(path.target, flags);
  if (!fd) return std::unexpected(failure("open", path.given, fd.error()));
  auto file = std::make_shared<OpenFile>(std::move(*fd), std::move(path.given));
  return std::to_string(call.services.resources.add(std::move(file)));
}

Answer read_from(Call&, std::uint64_t len, std::shared_ptr<OpenFile> file) {
  std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(len, max_read));
  const auto some =
      file->fd.with([&](const core::UniqueFd& fd) { return files::read_some(fd.get(), buffer); });
  if (!some) return std::unexpected(failure("read", file->path, some.error()));
  const std::size_t got = *some;
  std::string out;
  out.reserve(32 + 4 * got);
  out.append(R"({"data":[)");
  files::append_json_numbers(out, std::span(buffer).first(got));
  out.append(R"(],"nread":)");
  out.append(std::to_string(got));
  out.push_back('}');
  return out;
}

Answer write_to(Call&, Data data, std::shared_ptr<OpenFile> file) {
  const auto fd = file->fd.lock();
  if (auto written = files::write_all(fd->get(), data.bytes); !written) {
    return std::unexpected(failure("write", file->path, written.error()));
  }
  return std::to_string(data.bytes.size());
}

// The `whence` argument as the origin of a seek, checked before the file is looked up.
Result<int> whence_argument(const Call& call) {
  const auto whence = VELQO_TRY(call.arg<std::uint8_t>("whence"));
  constexpr int origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (whence > 2) {
    return std::unexpected(
        fmt::format("invalid whence {}: expected 0 (start), 1 (current) or 2 (end)", whence));
  }
  return origins[whence];
}

Answer seek_in(Call&, std::int64_t offset, int origin, std::shared_ptr<OpenFile> file) {
  const auto fd = file->fd.lock();
  const off_t position = ::lseek(fd->get(), offset, origin);
  if (position < 0) return std::unexpected(failure("seek in", file->path, errno));
  return std::to_string(position);
}

Answer fstat_file(Call&, std::shared_ptr<OpenFile> file) {
  auto st = file->fd.with([](const core::UniqueFd& fd) { return files::stat_fd(fd.get()); });
  if (!st) return std::unexpected(failure("read the metadata of", file->path, st.error()));
  return files::stat_json(*st);
}

// --- Lines ---

Answer read_text_file_lines(Call& call, CheckedPath path) {
  auto fd = files::open_fd(path.target, O_RDONLY);
  if (!fd) return std::unexpected(failure("open", path.given, fd.error()));
  auto lines =
      std::make_shared<LinesFile>(files::LineReader(std::move(*fd)), std::move(path.given));
  return std::to_string(call.services.resources.add(std::move(lines)));
}

Result<std::shared_ptr<LinesFile>> line_reader_argument(Call& call) {
  return resource_argument<LinesFile>(call, "line reader");
}

Answer read_text_file_lines_next(Call&, std::shared_ptr<LinesFile> lines) {
  auto reader = lines->reader.lock();
  auto line = reader->next();
  if (!line) return std::unexpected(failure("read", lines->path, line.error()));
  if (!*line) return std::string(R"({"line":null})");
  if (!core::utf8::is_valid(**line)) {
    return std::unexpected(
        fmt::format("failed to read {} as text: it is not valid UTF-8", lines->path));
  }
  core::json::Writer out;
  out.begin_object();
  out.member("line", **line);
  out.end_object();
  return std::move(out).take();
}

using Existing = PathArg<Use::existing>;
using Follow = files::FinalLink;

constexpr Command kCommands[] = {
    {"plugin:fs|exists", Runs::blocking, &bind<exists, Existing>},
    {"plugin:fs|fstat", Runs::blocking, &bind<fstat_file, FileArg>},
    {"plugin:fs|lstat", Runs::blocking,
     &bind<stat_with<Follow::describe>, PathArg<Use::entry_itself>>},
    {"plugin:fs|mkdir", Runs::blocking,
     &bind<make_folder, Arg<"options", std::optional<MkdirOptions>>, PathArg<Use::may_create>>},
    {"plugin:fs|open", Runs::blocking,
     &bind<open_file, Arg<"options", std::optional<OpenOptions>>>},
    {"plugin:fs|read", Runs::blocking, &bind<read_from, Arg<"len", std::uint64_t>, FileArg>},
    {"plugin:fs|read_dir", Runs::blocking, &bind<read_folder, Existing>},
    {"plugin:fs|read_file", Runs::blocking, &bind<read_file, Existing>},
    {"plugin:fs|read_text_file", Runs::blocking, &bind<read_text_file, Existing>},
    {"plugin:fs|read_text_file_lines", Runs::blocking, &bind<read_text_file_lines, Existing>},
    {"plugin:fs|read_text_file_lines_next", Runs::blocking,
     &bind<read_text_file_lines_next, Read<line_reader_argument>>},
    {"plugin:fs|seek", Runs::blocking,
     &bind<seek_in, Arg<"offset", std::int64_t>, Read<whence_argument>, FileArg>},
    {"plugin:fs|stat", Runs::blocking, &bind<stat_with<Follow::follow>, Existing>},
    {"plugin:fs|write", Runs::blocking, &bind<write_to, DataArg, FileArg>},
    {"plugin:fs|write_file", Runs::blocking,
     &bind<write_file, Arg<"options", std::optional<WriteOptions>>, DataArg>},
};

}  // namespace

std::span<const Command> fs_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
