#include "files/paths.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/paths.hpp"

namespace velqo::files {
namespace fs = std::filesystem;

std::optional<std::string_view> name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view last_component(std::string_view path) {
  // Trailing separators and "." steps name the same component as without them.
  for (;;) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    if (path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == ".." || last == "." || last == "/") return {};
  return last;
}

std::string normalize_path(std::string_view path) {
  std::string absolute(path);
  if (!path.starts_with('/')) {
    std::error_code ec;
    absolute = (fs::current_path(ec) / std::string(path)).native();
  }
  std::vector<std::string_view> segments;
  std::string_view rest = absolute;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string out;
  for (std::string_view s : segments) {
    out.push_back('/');
    out.append(s);
  }
  return out.empty() ? "/" : out;
}

bool lies_within(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

namespace {

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace

std::expected<std::string, Containment> path_inside_user_data(const std::string& path) {
  const fs::path data_home = core::paths::data_home();
  const std::string prefix = core::paths::user_data_path();
  // Without a data folder nothing may be deleted.
  if (data_home.empty() || prefix == "/") return std::unexpected(Containment::outside);
  if (path.find('\0') != std::string::npos) return std::unexpected(Containment::outside);
  const std::string normal = normalize_path(path);
  if (!normal.starts_with(prefix)) return std::unexpected(Containment::outside);

  // By name it is inside; links in its folders could still lead out, so the folder holding
  // the file is resolved, and so is the data folder.
  const std::size_t slash = normal.rfind('/');
  const std::string parent = normal.substr(0, slash);
  const std::string name = normal.substr(slash + 1);
  const auto real_parent = real_path(parent);
  const auto real_data = real_path(prefix);
  if (!real_parent || !real_data) return std::unexpected(Containment::missing);
  if (!lies_within(*real_parent, *real_data)) return std::unexpected(Containment::outside);
  return *real_parent + "/" + name;
}

}  // namespace velqo::files
