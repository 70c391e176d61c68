#include "core/paths.hpp"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "core/utf8.hpp"

namespace velqo::core::paths {
namespace fs = std::filesystem;

namespace {

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

fs::path password_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return {};
  return fs::path(found->pw_dir);
}

fs::path xdg_folder(const char* variable, std::string_view default_below_home) {
  fs::path value(env(variable));
  if (value.is_absolute()) return value;
  fs::path base = home();
  if (base.empty()) return {};
  return base / default_below_home;
}

// Creates the missing folders of `path` with mode 0700 (parents included, as the XDG rules ask
// for the base folders).
std::expected<void, Error> make_folders(const fs::path& path) {
  fs::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(Error{
          fmt::format("cannot create folder {}: {}", partial.string(), os_error_text(errno))});
    }
  }
  return {};
}

// Makes sure `path` is a folder of ours that nobody else can enter: created with 0700 when
// missing, a symbolic link or another user's folder refused, loose permissions tightened.
std::expected<fs::path, Error> private_folder(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) {
    return std::unexpected(Error{"no home folder for the private folder"});
  }
  if (auto made = make_folders(path); !made) return std::unexpected(made.error());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(
        Error{fmt::format("cannot read folder {}: {}", path.string(), os_error_text(errno))});
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(Error{fmt::format("{} is not a folder", path.string())});
  }
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(
        Error{fmt::format("folder {} is not owned by the current user", path.string())});
  }
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    return std::unexpected(
        Error{fmt::format("cannot restrict folder {}: {}", path.string(), os_error_text(errno))});
  }
  return path;
}

}  // namespace

fs::path home() {
  std::string_view value = env("HOME");
  if (!value.empty()) return fs::path(value);
  return password_home();
}

fs::path data_home() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}
fs::path config_home() {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}
fs::path state_home() {
  return xdg_folder("XDG_STATE_HOME", ".local/state");
}
fs::path cache_home() {
  return xdg_folder("XDG_CACHE_HOME", ".cache");
}

namespace {

std::expected<fs::path, Error> private_run_folder() {
  fs::path cache = cache_home();
  if (cache.empty()) return std::unexpected(Error{"no folder for runtime files"});
  return private_folder(cache / build::product_name / "run");
}

}  // namespace

std::expected<fs::path, Error> runtime_dir() {
  fs::path value(env("XDG_RUNTIME_DIR"));
  if (value.is_absolute()) return value;
  return private_run_folder();
}

std::expected<fs::path, Error> private_runtime_dir() {
  fs::path value(env("XDG_RUNTIME_DIR"));
  struct stat st {};
  if (value.is_absolute() && ::stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700)
    return value;
  return private_run_folder();
}

std::string user_data_path() {
  std::string text;
  fs::path base = data_home();
  if (!base.empty()) utf8::append_lossy(text, (base / build::identifier).native());
  if (!text.ends_with('/')) text.push_back('/');
  return text;
}

fs::path product_data_dir() {
  fs::path base = data_home();
  return base.empty() ? base : base / build::product_name;
}

fs::path device_id_dir() {
  fs::path base = state_home();
  return base.empty() ? base : base / build::product_name;
}

fs::path log_dir() {
  fs::path base = state_home();
  return base.empty() ? base : base / build::identifier / "logs";
}

std::expected<fs::path, Error> temp_dir() {
  fs::path value(env("TMPDIR"));
  if (value.is_absolute()) return value;
  fs::path cache = cache_home();
  if (cache.empty()) return std::unexpected(Error{"no folder for temporary files"});
  return private_folder(cache / build::product_name / "tmp");
}

}  // namespace velqo::core::paths
