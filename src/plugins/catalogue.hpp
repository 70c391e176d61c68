// The commands of each plugin, one list per plugin (in its own source file).
#pragma once

#include <span>

#include "plugins/plugin.hpp"

namespace velqo::plugins {

std::span<const Command> app_commands();
std::span<const Command> autostart_commands();
std::span<const Command> clipboard_commands();
std::span<const Command> deep_link_commands();
std::span<const Command> dialog_commands();
std::span<const Command> event_commands();
std::span<const Command> fs_commands();
std::span<const Command> http_commands();
std::span<const Command> image_commands();
std::span<const Command> log_commands();
std::span<const Command> notification_commands();
std::span<const Command> opener_commands();
std::span<const Command> os_commands();
std::span<const Command> path_commands();
std::span<const Command> positioner_commands();
std::span<const Command> process_commands();
std::span<const Command> resources_commands();
std::span<const Command> shell_commands();
std::span<const Command> sql_commands();
std::span<const Command> updater_commands();
std::span<const Command> webview_commands();
std::span<const Command> window_commands();
// Menus, the tray and global shortcuts: granted, but this platform has none of them.
std::span<const Command> unsupported_commands();

}  // namespace velqo::plugins
