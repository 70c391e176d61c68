// The program's folders, read from the environment on every call (HOME and XDG_* may change
// while the program runs, and tests point them at temporary folders). A folder that cannot be
// determined is returned as an empty path; the caller decides what to do without it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace velqo::core::paths {

// $HOME when set and not empty, else the home folder of the user's password entry.
[[nodiscard]] std::filesystem::path home();

// The XDG base folders: the variable when it holds an absolute path (relative values are
// ignored, as the XDG rules say), else the default under home().
[[nodiscard]] std::filesystem::path data_home();    // $XDG_DATA_HOME, ~/.local/share
[[nodiscard]] std::filesystem::path config_home();  // $XDG_CONFIG_HOME, ~/.config
[[nodiscard]] std::filesystem::path state_home();   // $XDG_STATE_HOME, ~/.local/state
[[nodiscard]] std::filesystem::path cache_home();   // $XDG_CACHE_HOME, ~/.cache

// $XDG_RUNTIME_DIR when absolute, else a private (0700) folder under cache_home(), created on
// demand.
[[nodiscard]] std::expected<std::filesystem::path, Error> runtime_dir();
// For what no other user may see or replace (sockets, locks): $XDG_RUNTIME_DIR only when it is
// a folder of this user with mode 0700, else the private folder of runtime_dir().
[[nodiscard]] std::expected<std::filesystem::path, Error> private_runtime_dir();

// The user data path as text: data_home()/<identifier> with one trailing "/". Parts that are not
// valid UTF-8 are replaced with U+FFFD. When data_home() is unknown it is the lone "/".
[[nodiscard]] std::string user_data_path();
// data_home()/Velqo: holds the store file and the runtime bin/ folder.
[[nodiscard]] std::filesystem::path product_data_dir();
// state_home()/Velqo: holds the device identifier file.
[[nodiscard]] std::filesystem::path device_id_dir();
// state_home()/<identifier>/logs.
[[nodiscard]] std::filesystem::path log_dir();

// $TMPDIR when it holds an absolute path; else cache_home()/Velqo/tmp, created with mode 0700
// and refused unless it is a real folder owned by this user. Never the shared /tmp itself.
[[nodiscard]] std::expected<std::filesystem::path, Error> temp_dir();

}  // namespace velqo::core::paths
