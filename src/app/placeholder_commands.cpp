#include "app/placeholder_commands.hpp"

#include <algorithm>
#include <array>

#include "app/arguments.hpp"
#include "app/console.hpp"
#include "core/debug_text.hpp"
#include "core/process.hpp"

namespace velqo::app {

Answer read_clipboard(Context&) {
  print_out("读取剪贴板需要使用剪贴板插件\n");
  return json_answer("");
}

Answer write_clipboard(Context&, std::string text) {
  print_out("写入剪贴板需要使用剪贴板插件: " + text + "\n");
  return json_answer(true);
}

Answer open_file_dialog(Context&, FileDialogOptions options) {
  print_out("打开文件对话框: " + core::debug_optional(options.title) + "\n");
  return std::string("[]");
}

Answer save_file_dialog(Context&, FileDialogOptions options) {
  print_out("保存文件对话框: " + core::debug_optional(options.title) + "\n");
  return null_answer();
}

Answer show_notification(Context&, std::string title, std::string body) {
  print_out("通知: " + title + " - " + body + "\n");
  return null_answer();
}

bool may_open_externally(std::string_view url) {
  // Schemes compare without regard to case, as URL schemes do.
  constexpr std::array<std::string_view, 4> kSchemes = {"mailto:", "tel:", "http:", "https:"};
  return std::any_of(kSchemes.begin(), kSchemes.end(), [url](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    return std::equal(scheme.begin(), scheme.end(), url.begin(), [](char s, char u) {
      return s == (u >= 'A' && u <= 'Z' ? static_cast<char>(u - 'A' + 'a') : u);
    });
  });
}

std::expected<void, std::string> open_url(const std::string& url) {
  core::process::Options options;
  options.stdin_mode = core::process::Stdio::null;
  options.stdout_mode = core::process::Stdio::null;
  options.stderr_mode = core::process::Stdio::null;
  auto child = core::process::spawn({"xdg-open", url}, options);
  if (!child) {
    if (child.error().not_found()) return std::unexpected(std::string("program not found"));
    return std::unexpected(child.error().text());
  }
  child->detach();
  return {};
}

Answer open_external(Context&, std::string url) {
  // Only links the desktop should open in a mail program, a dialler or a browser: any other
  // URL could name a local program or file for the opener to start.
  if (!may_open_externally(url)) return std::unexpected("Not allowed to open url " + url);
  if (auto opened = open_url(url); !opened) return std::unexpected(opened.error());
  return null_answer();
}

}  // namespace velqo::app
