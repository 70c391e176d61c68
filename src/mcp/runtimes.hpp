// The uv and Bun runtimes: which package fits this build, and unpacking a package that the page
// has saved into a folder it names.
#pragma once

#include <string>

#include "core/result.hpp"

namespace velqo::mcp {

// What this build runs on.
struct PlatformInfo {
  std::string os;    // "linux", "macos", "windows"
  std::string arch;  // "x86_64", "aarch64", "x86", or the target's own name
  bool is_musl = false;
  // The baseline builds are for old x86-64 processors on Windows; never chosen here.
  bool is_baseline = false;
};

[[nodiscard]] PlatformInfo detect_platform_info();

// "linux-x64", "linux-musl-arm64", "win32-x64-baseline", ...
[[nodiscard]] std::string platform_key(const PlatformInfo& info);

enum class RuntimePackage : std::uint8_t { uv, bun };

// The package file name for the platform, or "Cannot find UV package for platform <key>"
// (Bun likewise).
[[nodiscard]] core::Result<std::string> runtime_package_name(RuntimePackage runtime,
                                                             const PlatformInfo& info);

// Unpacks a .zip or a gzip-compressed .gz/.tar package into bin_dir (created when missing);
// answers {"path": bin_dir, "success": true}.
[[nodiscard]] core::Answer run_install_binary(const std::string& package_path,
                                              const std::string& bin_dir);

// Commands
[[nodiscard]] core::Answer get_uv_package_name();
[[nodiscard]] core::Answer get_bun_package_name();
[[nodiscard]] core::Answer install_uv_binary(std::string package_path, std::string bin_dir);
[[nodiscard]] core::Answer install_bun_binary(std::string package_path, std::string bin_dir);

}  // namespace velqo::mcp
