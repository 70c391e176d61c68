#include "mcp/runtimes.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "mcp/archive.hpp"

namespace velqo::mcp {
namespace {

constexpr std::pair<std::string_view, std::string_view> kUvPackages[] = {
    {"darwin-arm64", "uv-aarch64-apple-darwin.tar.gz"},
    {"darwin-x64", "uv-x86_64-apple-darwin.tar.gz"},
    {"win32-arm64", "uv-aarch64-pc-windows-msvc.zip"},
    {"win32-ia32", "uv-i686-pc-windows-msvc.zip"},
    {"win32-x64", "uv-x86_64-pc-windows-msvc.zip"},
    {"linux-arm64", "uv-aarch64-unknown-linux-gnu.tar.gz"},
    {"linux-ia32", "uv-i686-unknown-linux-gnu.tar.gz"},
    {"linux-ppc64", "uv-powerpc64-unknown-linux-gnu.tar.gz"},
    {"linux-ppc64le", "uv-powerpc64le-unknown-linux-gnu.tar.gz"},
    {"linux-s390x", "uv-s390x-unknown-linux-gnu.tar.gz"},
    {"linux-x64", "uv-x86_64-unknown-linux-gnu.tar.gz"},
    {"linux-armv7l", "uv-armv7-unknown-linux-gnueabihf.tar.gz"},
    {"linux-musl-arm64", "uv-aarch64-unknown-linux-musl.tar.gz"},
    {"linux-musl-ia32", "uv-i686-unknown-linux-musl.tar.gz"},
    {"linux-musl-x64", "uv-x86_64-unknown-linux-musl.tar.gz"},
    {"linux-musl-armv6l", "uv-arm-unknown-linux-musleabihf.tar.gz"},
    {"linux-musl-armv7l", "uv-armv7-unknown-linux-musleabihf.tar.gz"},
};

constexpr std::pair<std::string_view, std::string_view> kBunPackages[] = {
    {"darwin-arm64", "bun-darwin-aarch64.zip"},
    {"darwin-x64", "bun-darwin-x64.zip"},
    {"win32-x64", "bun-windows-x64.zip"},
    {"win32-x64-baseline", "bun-windows-x64-baseline.zip"},
    {"linux-x64", "bun-linux-x64.zip"},
    {"linux-x64-baseline", "bun-linux-x64-baseline.zip"},
    {"linux-arm64", "bun-linux-aarch64.zip"},
    {"linux-musl-x64", "bun-linux-x64-musl.zip"},
    {"linux-musl-x64-baseline", "bun-linux-x64-musl-baseline.zip"},
    {"linux-musl-arm64", "bun-linux-aarch64-musl.zip"},
};

const core::log::Logger& log() {
  return core::log::logger("app::commands::mcp");
}

core::Answer quoted(const core::Result<std::string>& name) {
  if (!name) return std::unexpected(name.error());
  core::json::Writer w;
  w.value(*name);
  return std::move(w).take();
}

}  // namespace

PlatformInfo detect_platform_info() {
  PlatformInfo info;
#if defined(__linux__)
  info.os = "linux";
#elif defined(__APPLE__)
  info.os = "macos";
#elif defined(_WIN32)
  info.os = "windows";
#else
  info.os = "unknown";
#endif
#if defined(__x86_64__)
  info.arch = "x86_64";
#elif defined(__aarch64__)
  info.arch = "aarch64";
#elif defined(__i386__)
  info.arch = "x86";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  info.arch = "powerpc64le";
#elif defined(__s390x__)
  info.arch = "s390x";
#else
  info.arch = "unknown";
#endif
#if defined(__linux__) && !defined(__GLIBC__)
  info.is_musl = true;
#endif
  return info;
}

std::string platform_key(const PlatformInfo& info) {
  std::string os = "unknown";
  if (info.os == "windows") os = "win32";
  if (info.os == "macos") os = "darwin";
  if (info.os == "linux") os = "linux";
  std::string arch = info.arch;
  if (arch == "x86_64") arch = "x64";
  if (arch == "aarch64") arch = "arm64";
  if (arch == "x86") arch = "ia32";
  std::string key = os + (info.is_musl ? "-musl-" : "-") + arch;
  if (info.is_baseline) key += "-baseline";
  return key;
}

core::Result<std::string> runtime_package_name(RuntimePackage runtime, const PlatformInfo& info) {
  const std::string key = platform_key(info);
  const auto look_up = [&](const auto& table) -> core::Result<std::string> {
    for (const auto& [k, name] : table)
      if (k == key) return std::string(name);
    return std::unexpected(std::string(runtime == RuntimePackage::uv
                                           ? "Cannot find UV package for platform "
                                           : "Cannot find Bun package for platform ") +
                           key);
  };
  return runtime == RuntimePackage::uv ? look_up(kUvPackages) : look_up(kBunPackages);
}

core::Answer get_uv_package_name() {
  const PlatformInfo info = detect_platform_info();
  log().info("Detected platform: {}, architecture: {}, is_musl: {}, is_baseline: {}", info.os,
             info.arch, info.is_musl, info.is_baseline);
  return quoted(runtime_package_name(RuntimePackage::uv, info));
}

core::Answer get_bun_package_name() {
  return quoted(runtime_package_name(RuntimePackage::bun, detect_platform_info()));
}

core::Answer run_install_binary(const std::string& package_path, const std::string& bin_dir) {
  std::error_code ec;
  std::filesystem::create_directories(bin_dir, ec);
  if (ec) return std::unexpected("Failed to create directory: " + core::os_error_text(ec));
  log().info("run_install_binary: {} {}", package_path, bin_dir);

  const std::string extension = std::filesystem::path(package_path).extension().string();
  using Step = UnpackError::Step;
  if (extension == ".zip") {
    if (auto done = unpack_zip(package_path, bin_dir); !done) {
      return std::unexpected((done.error().step == Step::open ? "Unable to open ZIP file: "
                                                              : "Failed to extract ZIP file: ") +
                             done.error().detail);
    }
  } else if (extension == ".gz" || extension == ".tar") {
    if (auto done = unpack_tar_gz(package_path, bin_dir); !done) {
      std::string_view prefix;
      switch (done.error().step) {
        case Step::open:
          prefix = "Unable to open file: ";
          break;
        case Step::read:
          prefix = "Failed to read archive entry: ";
          break;
        case Step::entry_path:
          prefix = "Failed to get entry path: ";
          break;
        case Step::create_dir:
          prefix = "Failed to create directory: ";
          break;
        case Step::extract:
          prefix = "Failed to extract archive entry: ";
          break;
      }
      return std::unexpected(std::string(prefix) + done.error().detail);
    }
  } else {
    return std::unexpected(std::string("Unsupported package format"));
  }

  core::json::Writer w;
  w.begin_object().member("path", bin_dir).member("success", true).end_object();
  return std::move(w).take();
}

core::Answer install_uv_binary(std::string package_path, std::string bin_dir) {
  return run_install_binary(package_path, bin_dir);
}

core::Answer install_bun_binary(std::string package_path, std::string bin_dir) {
  log().info("Installing Bun binary: {} to {}", package_path, bin_dir);
  return run_install_binary(package_path, bin_dir);
}

}  // namespace velqo::mcp
