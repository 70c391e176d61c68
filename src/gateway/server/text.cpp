#include "gateway/server/text.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/percent.hpp"

namespace velqo::gateway::server {

std::string debug_quoted(std::string_view text) {
  const std::string valid = core::utf8::lossy(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    switch (c) {
      case '\\':
        out.append("\\\\");
        break;
      case '"':
        out.append("\\\"");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\0':
        out.append("\\0");
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out.append(fmt::format("\\u{{{:x}}}", c));
        } else if (c == 0xC2 && i + 1 < valid.size() &&
                   static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
          // C1 control characters (U+0080 to U+009F).
          out.append(fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(valid[i + 1])));
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::optional<std::string_view> file_name_of(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == ".") {
      if (slash == std::string_view::npos) return std::nullopt;
      path = path.substr(0, slash);
      continue;
    }
    if (last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

std::optional<std::string_view> extension_of(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

namespace {

using MediaEntry = std::pair<std::string_view, std::string_view>;

constexpr std::array<MediaEntry, 18> document_types{{
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"pdf", "application/pdf"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"txt", "text/plain"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"rtf", "application/rtf"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"csv", "text/csv"},
    {"xml", "application/xml"},
    {"epub", "application/epub+zip"},
    {"json", "application/json"},
}};

constexpr std::array<MediaEntry, 5> image_types{{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
}};

constexpr std::string_view octet_stream = "application/octet-stream";

std::optional<std::string_view> lookup(std::string_view key) {
  for (const auto& [name, type] : document_types)
    if (name == key) return type;
  for (const auto& [name, type] : image_types)
    if (name == key) return type;
  return std::nullopt;
}

}  // namespace

std::string_view document_media_type(std::string_view format) {
  std::string lower(format);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [name, type] : document_types)
    if (name == lower) return type;
  return octet_stream;
}

std::string_view file_media_type(std::optional<std::string_view> extension) {
  if (!extension) return octet_stream;
  return lookup(*extension).value_or(octet_stream);
}

bool needs_extended_filename(std::string_view name) {
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string extended_filename(std::string_view name) {
  std::string out = "filename*=UTF-8''";
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.append(fmt::format("%{:02X}", c));
    }
  }
  return out;
}

}  // namespace velqo::gateway::server
