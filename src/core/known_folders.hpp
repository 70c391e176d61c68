// The user's well-known folders (documents, downloads, ...) as the desktop names them in
// $XDG_CONFIG_HOME/user-dirs.dirs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velqo::core {

enum class UserFolder : std::uint8_t {
  desktop,
  documents,
  download,
  music,
  pictures,
  public_share,
  templates,
  videos,
};

// The folder named in a user-dirs.dirs text (XDG_DOCUMENTS_DIR="$HOME/Documents"), with
// "$HOME" replaced by `home`. Values that are neither absolute nor relative to $HOME are
// ignored, as the desktop's own tools ignore them.
[[nodiscard]] std::optional<std::filesystem::path> parse_user_dirs(
    std::string_view text, UserFolder folder, const std::filesystem::path& home);

// The folder for this user. The desktop folder falls back to ~/Desktop; the others are absent
// when the file does not name them.
[[nodiscard]] std::optional<std::filesystem::path> user_folder(UserFolder folder);

}  // namespace velqo::core
