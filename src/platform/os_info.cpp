#include "platform/os_info.hpp"

#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

namespace velqo::platform {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The value of an os-release assignment: shell-style, optionally in single or double quotes
// (inside double quotes, \ escapes ", \, $ and `).
std::optional<std::string> unquote(std::string_view raw) {
  if (raw.empty()) return std::string();
  const char quote = raw.front();
  if (quote != '"' && quote != '\'') return std::string(raw);
  if (raw.size() < 2 || raw.back() != quote) return std::nullopt;
  raw = raw.substr(1, raw.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) {
      const char next = raw[i + 1];
      if (next == '"' || next == '\\' || next == '$' || next == '`') {
        out.push_back(next);
        ++i;
        continue;
      }
    }
    out.push_back(raw[i]);
  }
  return out;
}

std::optional<OsVersion> parse_version(std::string_view text) {
  std::array<std::uint64_t, 3> parts{};
  std::size_t count = 0;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (count == parts.size() || part.empty()) return std::nullopt;
    const char* end = part.data() + part.size();
    auto [ptr, ec] = std::from_chars(part.data(), end, parts[count]);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    ++count;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return OsVersion{parts[0], parts[1], parts[2]};
}

}  // namespace

std::optional<OsVersion> parse_os_release_version(std::string_view text) {
  std::optional<std::string> value;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.starts_with("VERSION_ID=")) continue;
    // The last assignment wins, as when the file is sourced by a shell.
    value = unquote(trim(line.substr(std::string_view("VERSION_ID=").size())));
  }
  if (!value) return std::nullopt;
  return parse_version(*value);
}

std::optional<OsVersion> read_os_version(std::span<const std::filesystem::path> candidates) {
  for (const auto& path : candidates) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_os_release_version(text);
  }
  return std::nullopt;
}

std::optional<OsVersion> os_version() {
  static const std::array<std::filesystem::path, 2> files = {"/etc/os-release",
                                                             "/usr/lib/os-release"};
  return read_os_version(files);
}

std::string os_version_text(const std::optional<OsVersion>& version) {
  if (!version) return "Unknown";
  return fmt::format("{}.{}.{}", version->major, version->minor, version->patch);
}

}  // namespace velqo::platform
