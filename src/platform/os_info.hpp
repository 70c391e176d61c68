// The operating system as the program reports it: the type name and the distribution's
// version (VERSION_ID of os-release) as three numbers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velqo::platform {

inline constexpr std::string_view os_type_name = "Linux";

struct OsVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const OsVersion&, const OsVersion&) = default;
};

// VERSION_ID of an os-release text: one to three dot-separated decimal numbers, the missing
// ones 0 ("12" is 12.0.0). Nothing when the key is absent or its value is anything else.
[[nodiscard]] std::optional<OsVersion> parse_os_release_version(std::string_view text);

// From the first of the files that can be read (normally /etc/os-release, then
// /usr/lib/os-release).
[[nodiscard]] std::optional<OsVersion> read_os_version(
    std::span<const std::filesystem::path> candidates);
[[nodiscard]] std::optional<OsVersion> os_version();

// "12.0.0", or "Unknown".
[[nodiscard]] std::string os_version_text(const std::optional<OsVersion>& version);

}  // namespace velqo::platform
