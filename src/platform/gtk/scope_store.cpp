#include "platform/gtk/scope_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace velqo::platform::gtk {
namespace fs = std::filesystem;

namespace {

core::log::Logger& log() {
  return core::log::logger("app");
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
    if (core::utf8::is_valid(path.native(), core::utf8::Nul::fault)) {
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

ScopeStore::ScopeStore(fs::path file, const config::AssetScope& asset_scope,
                       const config::PathFolders& folders, std::chrono::milliseconds delay)
    : m_file(std::move(file)), m_delay(delay) {
  // On Linux a wildcard leaves hidden files alone unless the configuration says otherwise.
  const config::LeadingDot leading_dot = asset_scope.require_literal_leading_dot.value_or(true)
                                             ? config::LeadingDot::literal
                                             : config::LeadingDot::wildcard;
  for (const std::string& text : asset_scope.allow) {
    if (auto pattern = config::PathPattern::parse(text, folders, leading_dot)) {
      m_allow.push_back(std::move(*pattern));
    } else {
      log().error("asset scope pattern {} allows nothing: {}", text, pattern.error());
    }
  }
  for (const std::string& text : asset_scope.deny) {
    if (auto pattern = config::PathPattern::parse(text, folders, leading_dot)) {
      m_deny.push_back(std::move(*pattern));
    } else {
      log().error("asset scope pattern {} forbids nothing: {}", text, pattern.error());
    }
  }
  load();
}

ScopeStore::~ScopeStore() {
  if (m_writer.joinable()) {
    m_writer.request_stop();
    m_writer.join();
  }
  flush();
}

void ScopeStore::add_locked(Grants& grants, const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!grants.lexical.insert(normal.native()).second) return;
  grants.resolved.insert(config::resolved_path(normal).native());
  grants.order.push_back(std::move(normal));
}

bool ScopeStore::granted_locked(const Grants& grants, const fs::path& path) const {
  if (!path.is_absolute()) return false;
  if (grants.lexical.contains(path.lexically_normal().native())) return true;
  return grants.resolved.contains(config::resolved_path(path).native());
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
  if (target.order.size() != before) write_later_locked();
  return {};
}

bool ScopeStore::is_granted(Scope scope, const fs::path& path) const {
  std::lock_guard lock(m_mutex);
  return granted_locked(grants(scope), path);
}

bool ScopeStore::asset_allows(const fs::path& path) const {
  if (!path.is_absolute()) return false;
  const fs::path resolved = config::resolved_path(path);
  for (const config::PathPattern& deny : m_deny) {
    if (deny.matches(resolved)) return false;
  }
  for (const config::PathPattern& allow : m_allow) {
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

std::string ScopeStore::text_locked() const {
  core::json::Writer out;
  out.begin_object();
  out.key("fs");
  write_paths(out, m_fs.order);
  out.key("asset");
  write_paths(out, m_asset.order);
  out.end_object();
  return std::move(out).take();
}

void ScopeStore::write_later_locked() {
  if (m_file.empty()) return;
  m_pending = true;
  if (!m_writer.joinable()) {
    m_writer = std::jthread([this](std::stop_token stop) { write_loop(std::move(stop)); });
  }
  m_changed.notify_all();
}

void ScopeStore::write_loop(std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  while (m_changed.wait(lock, stop, [this] { return m_pending; })) {
    // The grants that come in the meantime share this write. Stopping ends the wait early; the
    // destructor then writes.
    (void)m_changed.wait_for(lock, stop, m_delay, [] { return false; });
    if (stop.stop_requested()) return;
    lock.unlock();
    flush();
    lock.lock();
  }
}

void ScopeStore::flush() {
  std::lock_guard writing(m_write_mutex);
  std::string text;
  {
    std::lock_guard lock(m_mutex);
    if (!m_pending) return;
    m_pending = false;
    text = text_locked();
  }
  if (auto written = write_file_atomically(m_file, text); !written) {
    log().error("cannot keep the scope grants in {}: {}", m_file.string(), written.error());
  }
}

}  // namespace velqo::platform::gtk
