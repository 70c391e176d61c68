#include "app/open_with.hpp"

#include "app/console.hpp"
#include "app/file_url.hpp"
#include "core/debug_text.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "platform/shell.hpp"

namespace velqo::app {

std::vector<std::string> collect_file_args(const std::vector<std::string>& args) {
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with('-')) continue;
    if (auto path = file_url_path(arg))
      paths.push_back(std::move(*path));
    else
      paths.push_back(arg);
  }
  return paths;
}

void allow_files_in_scopes(platform::Scopes& shell, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (auto allowed = shell.allow_file_in_fs_scope(path))
      print_out("Allowed file in fs_scope: " + core::debug_quoted(path) + "\n");
    else
      print_err("Failed to allow file in fs_scope: " + allowed.error() + "\n");
    if (auto allowed = shell.allow_file_in_asset_scope(path))
      print_out("Allowed file in asset_protocol_scope: " + core::debug_quoted(path) + "\n");
    else
      print_err("Failed to allow file in asset_protocol_scope: " + allowed.error() + "\n");
  }
}

std::string open_with_files_script(const std::vector<std::string>& paths) {
  // JSON strings: for ordinary paths the same text as quoting by hand, and a path holding a
  // control character cannot break the script.
  std::string script = "window.OPEN_WITH_FILES = [";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) script.push_back(',');
    core::json::append_string(script, paths[i]);
  }
  script += "];";
  return script;
}

void inject_open_with_files(platform::Events& shell, const std::vector<std::string>& paths) {
  print_out("Window is ready, proceeding to handle files.\n");
  if (auto done = shell.eval(kMainWindow, open_with_files_script(paths)); !done)
    print_err("Failed to set open files variable: " + done.error() + "\n");
}

void on_window_ready_cli(platform::Events& shell) {
  core::log::logger("app").info("Window is ready, setting up CLI access.");
  if (auto done = shell.eval(kMainWindow, "window.__VELQO_CLI_ACCESS = true;"); !done) {
    print_err("Failed to set cli access config: " + done.error() + "\n");
    return;
  }
  // The window is transparent and the page draws its own rounded corners on every desktop
  // here, so there is no older system to switch them off for.
  set_is_rounded(shell, Corners::rounded);
}

void set_is_rounded(platform::Events& shell, Corners corners) {
  const std::string script =
      std::string("window.IS_ROUNDED = ") + (corners == Corners::rounded ? "true" : "false") + ";";
  if (auto done = shell.eval(kMainWindow, script); !done)
    print_err("Failed to set IS_ROUNDED variable: " + done.error() + "\n");
}

}  // namespace velqo::app
