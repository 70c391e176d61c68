#include "platform/deep_link.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "platform/desktop_entry.hpp"

namespace velqo::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntryGroup = "Desktop Entry";
constexpr std::string_view kDefaultsGroup = "Default Applications";

std::string mime_type(std::string_view scheme) {
  return "x-scheme-handler/" + std::string(scheme);
}

// The ";"-separated items of a list value, without empty ones.
std::vector<std::string> list_items(std::string_view value) {
  std::vector<std::string> items;
  while (!value.empty()) {
    const auto end = value.find(';');
    std::string_view item = value.substr(0, end);
    if (!item.empty()) items.emplace_back(item);
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return items;
}

std::string list_value(const std::vector<std::string>& items) {
  std::string value;
  for (const std::string& item : items) value.append(item).push_back(';');
  return value;
}

}  // namespace

bool is_valid_scheme(std::string_view scheme) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (scheme.empty() || !alpha(scheme.front())) return false;
  return std::all_of(scheme.begin(), scheme.end(), [&](char c) {
    return alpha(c) || digit(c) || c == '+' || c == '-' || c == '.';
  });
}

fs::path DeepLink::entry_path() const {
  return core::paths::data_home() / "applications" / m_options.desktop_id;
}

fs::path DeepLink::mimeapps_path() {
  return core::paths::config_home() / "mimeapps.list";
}

std::expected<void, core::Error> DeepLink::register_scheme(std::string_view scheme) {
  if (!is_valid_scheme(scheme)) {
    return std::unexpected(core::Error{fmt::format("invalid URL scheme \"{}\"", scheme)});
  }
  if (core::paths::data_home().empty() || core::paths::config_home().empty()) {
    return std::unexpected(core::Error{"no home folder for the scheme handler entry"});
  }
  const fs::path entry = entry_path();
  auto existing = desktop_entry::read_file(entry);
  if (!existing) return std::unexpected(existing.error());

  // Schemes registered earlier stay in the entry.
  std::vector<std::string> types;
  if (*existing) {
    if (auto value = desktop_entry::find_value(**existing, kEntryGroup, "MimeType"))
      types = list_items(*value);
  }
  const std::string type = mime_type(scheme);
  if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);

  auto exec = desktop_entry::exec_line(m_options.executable, {});
  if (!exec) return std::unexpected(exec.error());
  const std::string text = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Icon={}\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={}\n",
      desktop_entry::escape_value(m_options.app_name), desktop_entry::escape_value(m_options.icon),
      *exec, list_value(types));
  if (auto written = desktop_entry::write_file(entry, text); !written) return written;

  const fs::path mimeapps = mimeapps_path();
  auto list = desktop_entry::read_file(mimeapps);
  if (!list) return std::unexpected(list.error());
  return desktop_entry::write_file(
      mimeapps, desktop_entry::set_value(list->value_or(""), kDefaultsGroup, type,
                                         m_options.desktop_id + ";"));
}

bool DeepLink::is_registered(std::string_view scheme) const {
  const std::string type = mime_type(scheme);
  auto list = desktop_entry::read_file(mimeapps_path());
  if (!list || !*list) return false;
  auto defaults = desktop_entry::find_value(**list, kDefaultsGroup, type);
  if (!defaults) return false;
  auto ids = list_items(*defaults);
  if (ids.empty() || ids.front() != m_options.desktop_id) return false;
  auto entry = desktop_entry::read_file(entry_path());
  if (!entry || !*entry) return false;
  auto types = desktop_entry::find_value(**entry, kEntryGroup, "MimeType");
  if (!types) return false;
  auto items = list_items(*types);
  return std::find(items.begin(), items.end(), type) != items.end();
}

}  // namespace velqo::platform
