// Grants of single files to the shell's file-system and asset-protocol scopes, and the folder
// picker.
#include <sys/stat.h>

#include <memory>
#include <mutex>

#include "core/debug_text.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "files/commands.hpp"
#include "files/io.hpp"
#include "files/replies.hpp"

namespace velqo::files {

namespace {

core::log::Logger& fs_log() {
  static core::log::Logger& log = core::log::logger("app::commands::fs_utils");
  return log;
}

}  // namespace

Answer allow_file_access(platform::Scopes& scopes, std::string file_path) {
  if (!stat_path(file_path)) return std::unexpected("File does not exist: " + file_path);
  const std::filesystem::path path(file_path);
  if (auto fs_scope = scopes.allow_file_in_fs_scope(path); fs_scope) {
    fs_log().info("Added file to fs_scope: {}", core::debug_quoted(file_path));
  } else {
    fs_log().warn("Failed to allow file in fs_scope: {}", fs_scope.error());
  }
  auto asset_scope = scopes.allow_file_in_asset_scope(path);
  if (!asset_scope) {
    fs_log().warn("Failed to allow file in asset_protocol_scope: {}", asset_scope.error());
    return std::unexpected("Failed to add file to asset protocol scope: " + asset_scope.error());
  }
  fs_log().info("Added file to asset_protocol_scope: {}", core::debug_quoted(file_path));
  return std::string("true");
}

Answer allow_files_access(platform::Scopes& scopes, std::vector<std::string> file_paths) {
  std::uint64_t granted = 0;
  for (std::string& path : file_paths) {
    auto allowed = allow_file_access(scopes, std::move(path));
    if (allowed)
      ++granted;
    else
      fs_log().warn("Failed to allow file access: {}", allowed.error());
  }
  return std::to_string(granted);
}

void open_directory_dialog(platform::Shell& shell, platform::Resolver resolver) {
  // The picker's completion may run at any time on another thread; the resolver travels with
  // it and answers exactly once. If the picker cannot be shown, the completion never runs and
  // the call is answered here.
  auto shared = std::make_shared<std::pair<std::mutex, platform::Resolver>>();
  shared->second = std::move(resolver);
  auto shown = shell.pick_folders(
      std::string("选择目录"), [shared](std::optional<std::vector<std::filesystem::path>> chosen) {
        core::json::Writer w;
        w.begin_object().member("success", chosen.has_value()).key("data").begin_array();
        if (chosen) {
          for (const auto& folder : *chosen) w.value(core::utf8::lossy(folder.native()));
        }
        w.end_array();
        if (!chosen) w.member("error", "用户取消了目录选择");
        w.end_object();
        std::lock_guard lock(shared->first);
        shared->second.resolve(std::move(w).take());
      });
  if (!shown) {
    core::json::Writer w;
    w.begin_object().member("success", false).key("data").begin_array().end_array();
    w.member("error", shown.error()).end_object();
    std::lock_guard lock(shared->first);
    shared->second.resolve(std::move(w).take());
  }
}

}  // namespace velqo::files
