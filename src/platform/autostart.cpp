#include "platform/autostart.hpp"

#include <fmt/format.h>

#include "core/paths.hpp"
#include "platform/desktop_entry.hpp"

namespace velqo::platform {
namespace fs = std::filesystem;

fs::path Autostart::entry_path() const {
  return core::paths::config_home() / "autostart" / (m_options.app_name + ".desktop");
}

std::expected<void, core::Error> Autostart::enable() {
  if (core::paths::config_home().empty())
    return std::unexpected(core::Error{"no home folder for the autostart entry"});
  auto exec = desktop_entry::exec_line(m_options.executable, m_options.arguments);
  if (!exec) return std::unexpected(exec.error());
  const std::string name = desktop_entry::escape_value(m_options.app_name);
  return desktop_entry::write_file(
      entry_path(), fmt::format("[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name={}\n"
                                "Icon={}\n"
                                "Exec={}\n"
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n",
                                name, desktop_entry::escape_value(m_options.icon), *exec));
}

std::expected<void, core::Error> Autostart::disable() {
  std::error_code ec;
  fs::remove(entry_path(), ec);
  if (ec) {
    return std::unexpected(core::Error{
        fmt::format("cannot remove {}: {}", entry_path().string(), core::os_error_text(ec))});
  }
  return {};
}

bool Autostart::is_enabled() const {
  auto text = desktop_entry::read_file(entry_path());
  if (!text || !*text) return false;
  constexpr std::string_view group = "Desktop Entry";
  if (desktop_entry::find_value(**text, group, "Hidden") == "true") return false;
  if (desktop_entry::find_value(**text, group, "X-GNOME-Autostart-enabled") == "false")
    return false;
  return true;
}

}  // namespace velqo::platform
