#include "plugins/opener_launch.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "core/process.hpp"

namespace velqo::plugins::opener {
namespace {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::seconds(1);

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '+' || c == '-';
}

// Shells, wrappers that run their arguments, and script interpreters (compared without a
// version suffix, so "python3.11" is "python").
constexpr std::string_view kInterpreters[] = {
    "ash",    "awk",  "bash",          "busybox", "csh",    "dash",        "doas",
    "env",    "fish", "flatpak-spawn", "gawk",    "ionice", "ksh",         "lua",
    "luajit", "mawk", "mksh",          "nawk",    "nice",   "node",        "nodejs",
    "nohup",  "perl", "php",           "pkexec",  "python", "ruby",        "script",
    "setsid", "sh",   "stdbuf",        "su",      "sudo",   "systemd-run", "taskset",
    "tclsh",  "tcsh", "timeout",       "watch",   "wish",   "xargs",       "zsh",
};

bool is_interpreter(std::string_view name) {
  while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.'))
    name.remove_suffix(1);
  for (std::string_view interpreter : kInterpreters) {
    if (name == interpreter) return true;
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> program_for(const std::optional<std::string>& with) {
  if (!with) return std::string("xdg-open");
  const std::string& name = *with;
  const auto refuse = [&name](std::string_view reason) {
    return std::unexpected("cannot open with " + name + ": " + std::string(reason));
  };
  bool plain = !name.empty() && name.front() != '-' && name.front() != '.';
  for (char c : name) plain = plain && is_name_char(c);
  if (!plain) return refuse("only the name of a program on PATH is allowed");
  if (is_interpreter(name)) return refuse("command interpreters are not allowed");
  for (const fs::path& found : core::process::find_in_path(name)) {
    if (found.is_absolute()) return found.string();
  }
  return refuse("no such program on PATH");
}

std::expected<void, std::string> launch(const std::string& program, std::string_view target) {
  if (target.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("cannot open a target that holds a NUL character"));
  const std::vector<std::string> argv{program, std::string(target)};
  core::process::Options options;
  options.stdin_mode = core::process::Stdio::null;
  auto child = core::process::spawn(argv, options);
  if (!child) return std::unexpected("cannot run " + program + ": " + child.error().text());

  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = child->try_wait();
    if (!status) return std::unexpected("cannot run " + program + ": " + status.error().message);
    if (*status) {
      if ((*status)->success()) return {};
      const std::string how = (*status)->code
                                  ? "exit status " + std::to_string(*(*status)->code)
                                  : "signal " + std::to_string((*status)->signal.value_or(0));
      return std::unexpected(program + " could not open " + std::string(target) + " (" + how + ")");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  child->detach();
  return {};
}

}  // namespace velqo::plugins::opener
