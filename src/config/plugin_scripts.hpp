// The plugins' page scripts, run in every page after the shell's core script, in this order:
// autostart, clipboard-manager, cli, deep-link, dialog, fs, global-shortcut, http, log,
// notification, opener, os, positioner, process, shell, sql, updater. Each adds its member to
// window.velqo only when the page has it.
#pragma once

#include <span>
#include <string_view>

namespace velqo::config {

[[nodiscard]] std::span<const std::string_view> plugin_scripts();

}  // namespace velqo::config
