#include "platform/gtk/scope_store.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/unique_fd.hpp"

namespace velqo::platform::gtk {
namespace fs = std::filesystem;

namespace {

spdlog::logger& log() {
  return core::log::logger("app");
}

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) parts.push_back(part.native());
  }
  return parts;
}

// "*" any run, "?" one character, everything else literally; within one component.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool component_matches(std::string_view pattern, std::string_view name, LeadingDot leading_dot) {
  if (leading_dot == LeadingDot::literal && name.starts_with('.') && !pattern.starts_with('.'))
    return false;
  return wildcard_match(pattern, name);
}

bool match_from(const std::vector<std::string>& pattern, std::size_t p,
                const std::vector<std::string>& path, std::size_t i, LeadingDot leading_dot) {
  if (p == pattern.size()) return i == path.size();
  if (pattern[p] == "**") {
    // Zero components, or one more (never a hidden one when dots are literal) and try again.
    if (match_from(pattern, p + 1, path, i, leading_dot)) return true;
    for (std::size_t j = i; j < path.size(); ++j) {
      if (leading_dot == LeadingDot::literal && path[j].starts_with('.')) return false;
      if (match_from(pattern, p + 1, path, j + 1, leading_dot)) return true;
    }
    return false;
  }
  if (i == path.size()) return false;
  if (!component_matches(pattern[p], path[i], leading_dot)) return false;
  return match_from(pattern, p + 1, path, i + 1, leading_dot);
}

fs::path executable_folder() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path();
}

bool valid_utf8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != FALSE;
}

std::optional<fs::path> path_of(const core::json::Value& value) {
  if (value.is_string()) return fs::path(value.as_string());
  if (value.kind() == core::json::Kind::bytes) {
    const auto& bytes = value.as_bytes();
    return fs::path(std::string(bytes.begin(), bytes.end()));
  }
  return std::nullopt;
}

void write_paths(core::json::Writer& out, const std::vector<fs::path>& paths) {
  out.begin_array();
  for (const fs::path& path : paths) {
    // JSON text is UTF-8; a file name that is not is kept as its bytes.
    if (valid_utf8(path.native())) {
      out.value(path.native());
    } else {
      out.value(core::json::Bytes(path.native().begin(), path.native().end()));
    }
  }
  out.end_array();
}

std::expected<void, std::string> write_file_atomically(const fs::path& file,
                                                       const std::string& text) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return std::unexpected(core::os_error_text(error));
  std::string temporary = file.native() + ".XXXXXX";
  core::UniqueFd fd(::mkstemp(temporary.data()));
  if (!fd) return std::unexpected(core::os_error_text(errno));
  auto fail = [&](int code) {
    ::unlink(temporary.c_str());
    return std::unexpected(core::os_error_text(code));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  fd.reset();
  if (::rename(temporary.c_str(), file.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace

fs::path resolve_path(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) return path.lexically_normal();
  return resolved;
}

ScopeFolders current_scope_folders() {
  ScopeFolders folders;
  // Without a data folder the user data path is the lone "/", which must not become a scope.
  if (!core::paths::data_home().empty()) folders.app_data = core::paths::user_data_path();
  if (auto temp = core::paths::temp_dir()) folders.temp = *temp;
  if (fs::path exe = executable_folder(); !exe.empty())
    folders.resource = exe / ".." / "share" / "velqo";
  return folders;
}

std::optional<PathPattern> PathPattern::resolve(std::string_view pattern,
                                                const ScopeFolders& folders,
                                                LeadingDot leading_dot) {
  struct Variable {
    std::string_view name;
    const fs::path* folder;
  };
  const Variable variables[] = {
      {"$APPDATA", &folders.app_data},
      {"$TEMP", &folders.temp},
      {"$RESOURCE", &folders.resource},
  };
  for (const Variable& variable : variables) {
    if (!pattern.starts_with(variable.name)) continue;
    std::string_view rest = pattern.substr(variable.name.size());
    if (!rest.empty() && rest.front() != '/') continue;  // "$TEMPLATE" is not "$TEMP"
    if (variable.folder->empty() || !variable.folder->is_absolute()) return std::nullopt;
    PathPattern result;
    result.m_base = components(resolve_path(*variable.folder));
    // A folder that resolves to the root would open the whole disk.
    if (result.m_base.empty()) return std::nullopt;
    result.m_rest = components(fs::path("/") / fs::path(rest));
    result.m_leading_dot = leading_dot;
    return result;
  }
  return std::nullopt;
}

bool PathPattern::matches(const fs::path& resolved) const {
  const std::vector<std::string> parts = components(resolved);
  if (parts.size() < m_base.size()) return false;
  for (std::size_t i = 0; i < m_base.size(); ++i) {
    if (parts[i] != m_base[i]) return false;
  }
  return match_from(m_rest, 0, parts, m_base.size(), m_leading_dot);
}

ScopeStore::ScopeStore(fs::path file, const config::AssetScope& asset_scope,
                       const ScopeFolders& folders)
    : m_file(std::move(file)) {
  // On Linux a wildcard leaves hidden files alone unless the configuration says otherwise.
  const LeadingDot leading_dot = asset_scope.require_literal_leading_dot.value_or(true)
                                     ? LeadingDot::literal
                                     : LeadingDot::wildcard;
  for (const std::string& text : asset_scope.allow) {
    if (auto pattern = PathPattern::resolve(text, folders, leading_dot)) {
      m_allow.push_back(std::move(*pattern));
    } else {
      log().error("asset scope pattern {} names no known folder; it allows nothing", text);
    }
  }
  for (const std::string& text : asset_scope.deny) {
    if (auto pattern = PathPattern::resolve(text, folders, leading_dot)) {
      m_deny.push_back(std::move(*pattern));
    } else {
      log().error("asset scope pattern {} names no known folder; it forbids nothing", text);
    }
  }
  load();
}

void ScopeStore::add_locked(Grants& grants, const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  if (!grants.lexical.insert(normal).second) return;
  grants.order.push_back(normal);
  grants.resolved.insert(resolve_path(normal));
}

bool ScopeStore::granted_locked(const Grants& grants, const fs::path& path) const {
  if (!path.is_absolute()) return false;
  if (grants.lexical.contains(path.lexically_normal())) return true;
  return grants.resolved.contains(resolve_path(path));
}

Result<void> ScopeStore::allow_file(Scope scope, const fs::path& path) {
  // A relative path would be read against whatever folder the program runs in, which is not
  // the folder of the start that named it.
  if (!path.is_absolute())
    return std::unexpected(fmt::format("not an absolute path: \"{}\"", path.native()));
  std::lock_guard lock(m_mutex);
  Grants& target = grants(scope);
  const std::size_t before = target.order.size();
  add_locked(target, path);
  if (target.order.size() != before) save_locked();
  return {};
}

bool ScopeStore::is_granted(Scope scope, const fs::path& path) const {
  std::lock_guard lock(m_mutex);
  return granted_locked(grants(scope), path);
}

bool ScopeStore::asset_allows(const fs::path& path) const {
  if (!path.is_absolute()) return false;
  const fs::path resolved = resolve_path(path);
  for (const PathPattern& deny : m_deny) {
    if (deny.matches(resolved)) return false;
  }
  for (const PathPattern& allow : m_allow) {
    if (allow.matches(resolved)) return true;
  }
  std::lock_guard lock(m_mutex);
  return granted_locked(m_asset, path);
}

void ScopeStore::load() {
  if (m_file.empty()) return;
  std::ifstream in(m_file, std::ios::binary);
  if (!in) return;  // nothing kept yet
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto document = core::json::parse(text);
  if (!document || !document->is_object()) {
    log().error("scope grants in {} are unreadable and were ignored", m_file.string());
    return;
  }
  std::lock_guard lock(m_mutex);
  for (auto [key, scope] : {std::pair{"fs", Scope::fs}, std::pair{"asset", Scope::asset}}) {
    const core::json::Value* list = document->find(key);
    if (list == nullptr || !list->is_array()) continue;
    for (const core::json::Value& entry : list->expanded_array()) {
      auto path = path_of(entry);
      if (path && path->is_absolute()) add_locked(grants(scope), *path);
    }
  }
}

void ScopeStore::save_locked() const {
  if (m_file.empty()) return;
  core::json::Writer out;
  out.begin_object();
  out.key("fs");
  write_paths(out, m_fs.order);
  out.key("asset");
  write_paths(out, m_asset.order);
  out.end_object();
  if (auto written = write_file_atomically(m_file, out.str()); !written) {
    log().error("cannot keep the scope grants in {}: {}", m_file.string(), written.error());
  }
}

}  // namespace velqo::platform::gtk
