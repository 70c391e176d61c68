#include "app/second_instance.hpp"

#include "app/open_with.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "platform/shell.hpp"

namespace velqo::app {

std::string single_instance_payload(const std::vector<std::string>& args, std::string_view cwd) {
  core::json::Writer w;
  w.begin_object().member("args", args).member("cwd", cwd).end_object();
  return std::move(w).take();
}

void on_second_instance(platform::Shell& shell, const std::vector<std::string>& args,
                        const std::string& cwd) {
  auto& log = core::log::logger("app");
  // The main window lives as long as the program; should it be gone, the start still reaches
  // the scopes and the pages rather than ending the program.
  if (!shell.has_window(kMainWindow))
    log.error("no main window");
  else
    (void)shell.set_focus(kMainWindow);

  const std::vector<std::string> paths = collect_file_args(args);
  if (!paths.empty()) allow_files_in_scopes(shell, paths);

  if (auto sent = shell.emit(kSingleInstanceEvent, single_instance_payload(args, cwd)); !sent)
    log.error("could not tell the page about a second start: {}", sent.error());
}

}  // namespace velqo::app
