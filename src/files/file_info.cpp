// get_file_info: name, extension, size, digest, modification time and MIME type of a file.
#include <sys/stat.h>

#include <array>
#include <utility>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "files/commands.hpp"
#include "files/digest.hpp"
#include "files/io.hpp"
#include "files/paths.hpp"
#include "files/replies.hpp"

namespace velqo::files {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kInfoTypes{{
    {"js", "text/javascript"},
    {"ts", "application/typescript"},
    {"md", "text/markdown"},
    {"txt", "text/plain"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"xml", "application/xml"},
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"pdf", "application/pdf"},
    {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"wav", "audio/wav"},
    {"zip", "application/zip"},
    {"rar", "application/x-rar-compressed"},
    {"html", "text/html"},
    {"json", "application/json"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
}};

std::string_view info_mime_type(std::string_view extension) {
  for (const auto& [ext, type] : kInfoTypes)
    if (ext == extension) return type;
  return "application/octet-stream";
}

}  // namespace

Answer get_file_info(std::string file_path) {
  const std::string_view last = last_component(file_path);
  const std::string name = core::utf8::lossy(last);
  const auto raw_extension = name_extension(last);
  const std::string extension =
      raw_extension ? core::to_lower(core::utf8::lossy(*raw_extension)) : std::string();
  auto st = stat_path(file_path);
  if (!st) return fs_failed(st.error());
  const auto size = static_cast<std::uint64_t>(st->st_size);
  const auto last_modified =
      static_cast<std::uint64_t>(st->st_mtim.tv_sec < 0 ? 0 : st->st_mtim.tv_sec);
  // This command samples from the limit on; calculate_md5 only above it.
  auto md5 = size < kSizeLimit ? calculate_file_md5(file_path) : calculate_sampled_md5(file_path);
  return fs_data([&](core::json::Writer& w) {
    w.begin_object().member("path", file_path).member("name", name);
    w.member("extension", extension).member("size", size);
    if (md5) w.member("md5", *md5);
    w.member("lastModified", last_modified).member("mimeType", info_mime_type(extension));
    w.end_object();
  });
}

}  // namespace velqo::files
