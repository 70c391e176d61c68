// Clipboard, dialog and notification commands that only print what they were asked (the page
// reaches those services through the shell's plugins), and open_external, which hands a URL
// to the desktop's opener.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/dispatcher.hpp"
#include "core/json_read.hpp"

namespace velqo::app {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

struct FileDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<std::vector<FileFilter>> filters;
  std::optional<bool> multiple;
  friend bool operator==(const FileDialogOptions&, const FileDialogOptions&) = default;
};

Answer read_clipboard(Context& ctx);
Answer write_clipboard(Context& ctx, std::string text);
Answer open_file_dialog(Context& ctx, FileDialogOptions options);
Answer save_file_dialog(Context& ctx, FileDialogOptions options);
Answer show_notification(Context& ctx, std::string title, std::string body);
Answer open_external(Context& ctx, std::string url);

// The URL kinds the opener is given: mail, telephone and web links.
[[nodiscard]] bool may_open_externally(std::string_view url);
// Starts the desktop's opener for the URL without waiting for it; the failure text otherwise.
[[nodiscard]] std::expected<void, std::string> open_url(const std::string& url);

}  // namespace velqo::app

template <>
struct velqo::core::json::Record<velqo::app::FileFilter> {
  using T = velqo::app::FileFilter;
  static constexpr std::string_view name = "FileFilter";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("extensions", &T::extensions));
};

template <>
struct velqo::core::json::Record<velqo::app::FileDialogOptions> {
  using T = velqo::app::FileDialogOptions;
  static constexpr std::string_view name = "FileDialogOptions";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("title", &T::title), field("default_path", &T::default_path),
                      field("filters", &T::filters), field("multiple", &T::multiple));
};
