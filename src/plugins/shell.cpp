// "plugin:shell|open": opening a URL with the desktop's programs, for targets that match the
// pattern of the plugin's "open" setting (true: the default pattern; a text: that pattern).
#include <glib.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "plugins/catalogue.hpp"
#include "plugins/opener_launch.hpp"
#include "plugins/shell.hpp"

namespace velqo::plugins {

namespace shell {

std::expected<bool, std::string> pattern_matches(std::string_view pattern,
                                                 std::string_view target) {
  GError* error = nullptr;
  // GLib's UTF-8 mode: \w takes letters and digits of every script.
  std::unique_ptr<GRegex, void (*)(GRegex*)> regex(
      g_regex_new(std::string(pattern).c_str(), G_REGEX_OPTIMIZE, GRegexMatchFlags(0), &error),
      g_regex_unref);
  if (!regex) {
    std::string reason = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected("invalid open pattern " + std::string(pattern) + ": " + reason);
  }
  // With its length, so that a NUL inside the target cannot end the match early.
  return g_regex_match_full(regex.get(), target.data(), static_cast<gssize>(target.size()), 0,
                            GRegexMatchFlags(0), nullptr, nullptr) != FALSE;
}

std::optional<std::string> open_pattern(const nlohmann::json* settings) {
  if (settings == nullptr || !settings->is_object()) return std::nullopt;
  const auto open = settings->find("open");
  if (open == settings->end()) return std::nullopt;
  if (open->is_boolean()) {
    if (!open->get<bool>()) return std::nullopt;
    return std::string(default_open_pattern);
  }
  if (open->is_string()) return open->get<std::string>();
  return std::nullopt;
}

}  // namespace shell

namespace {

Answer open(Call& call, std::string path, std::optional<std::string> with) {
  const auto pattern = shell::open_pattern(call.services.context.config.plugins.find("shell"));
  if (!pattern) return std::unexpected(std::string("the shell plugin may not open anything"));
  if (!VELQO_TRY(shell::pattern_matches(*pattern, path))) {
    return std::unexpected("Not allowed to open " + path + ": it does not match " + *pattern);
  }
  VELQO_TRY(opener::open(path, opener::Target::url, with));
  return null_answer();
}

constexpr Command kCommands[] = {
    {"plugin:shell|open", Runs::blocking,
     &bind<open, Arg<"path", std::string>, Arg<"with", std::optional<std::string>>>},
};

}  // namespace

std::span<const Command> shell_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
