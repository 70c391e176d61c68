#include "plugins/opener_launch.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

namespace velqo::plugins::opener {
namespace {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::seconds(1);

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfo = std::unique_ptr<GDesktopAppInfo, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// The folders whose desktop entries count, in the order in which they count.
std::vector<fs::path> application_folders() {
  std::vector<fs::path> folders;
  if (const fs::path data_home = core::paths::data_home(); !data_home.empty())
    folders.push_back(data_home / "applications");
  const char* variable = std::getenv("XDG_DATA_DIRS");
  std::string_view list = variable != nullptr && *variable != '\0'
                              ? std::string_view(variable)
                              : std::string_view("/usr/local/share/:/usr/share/");
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    const fs::path folder(list.substr(0, colon));
    if (folder.is_absolute()) folders.push_back(folder / "applications");  // relative ones do not
    list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
  }
  return folders;
}

struct Entry {
  std::string id;  // the path below its applications folder, "/" written as "-"
  fs::path file;
};

// Every desktop entry file of the application folders, each ID once: the first folder's.
std::vector<Entry> installed_entries() {
  std::vector<Entry> entries;
  std::unordered_set<std::string> seen;
  for (const fs::path& folder : application_folders()) {
    std::vector<Entry> here;
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->path().extension() != ".desktop" || !it->is_regular_file(type_ec)) continue;
      std::string id = it->path().lexically_relative(folder).string();
      std::ranges::replace(id, '/', '-');
      here.push_back({std::move(id), it->path()});
    }
    // Listing order is the file system's; the choice between entries must not be.
    std::ranges::sort(here, {}, &Entry::id);
    for (Entry& entry : here) {
      if (seen.insert(entry.id).second) entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// Nothing when the file is no application that can be started (Hidden, another Type, a TryExec
// that is not installed, not a desktop entry at all).
AppInfo load(const fs::path& file) {
  return AppInfo(g_desktop_app_info_new_from_filename(file.c_str()));
}

// Whether the entry's Exec starts with the program `with`: its base name, or its full path (the
// entry's own path, or where PATH leads the entry's bare name).
bool runs_program(GDesktopAppInfo* info, std::string_view with) {
  const char* executable = g_app_info_get_executable(G_APP_INFO(info));
  if (executable == nullptr || *executable == '\0') return false;
  const fs::path program(executable);
  if (with.find('/') == std::string_view::npos) return program.filename() == with;
  fs::path runs = program;
  if (!program.is_absolute()) {
    const std::vector<fs::path> found = core::process::find_in_path(executable);
    if (found.empty() || !found.front().is_absolute()) return false;
    runs = found.front();
  }
  std::error_code ec;
  return fs::path(with).is_absolute() && fs::equivalent(fs::path(with), runs, ec);
}

// A NUL would end the argument or URI early: the program would see less than was checked.
std::expected<void, std::string> without_nul(std::string_view target) {
  if (target.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("cannot open a target that holds a NUL character"));
  return {};
}

std::expected<void, std::string> launch_entry(const fs::path& file, std::string_view with,
                                              std::string_view target, const std::string& uri) {
  const auto failed = [&](std::string_view reason) {
    return std::unexpected("cannot open " + std::string(target) + " with " + std::string(with) +
                           ": " + std::string(reason));
  };
  const AppInfo info = load(file);
  if (!info) return failed("its desktop entry can no longer be read");
  GList uris{};
  uris.data = const_cast<char*>(uri.c_str());
  GError* error = nullptr;
  if (g_app_info_launch_uris(G_APP_INFO(info.get()), &uris, nullptr, &error) == FALSE) {
    const std::string reason = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return failed(reason);
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> application_entry(std::string_view with) {
  const auto refuse = [&] {
    return std::unexpected("cannot open with " + std::string(with) +
                           ": not an installed application (name a desktop entry, or the "
                           "program that one runs)");
  };
  if (with.empty() || with.find('\0') != std::string_view::npos) return refuse();
  const std::vector<Entry> entries = installed_entries();
  if (with.find('/') == std::string_view::npos) {
    const std::string id =
        with.ends_with(".desktop") ? std::string(with) : std::string(with) + ".desktop";
    for (const Entry& entry : entries) {
      if (entry.id == id && load(entry.file)) return entry.file;
    }
  }
  for (const Entry& entry : entries) {
    const AppInfo info = load(entry.file);
    if (info && runs_program(info.get(), with)) return entry.file;
  }
  return refuse();
}

std::expected<void, std::string> open(std::string_view target, Target kind,
                                      const std::optional<std::string>& with) {
  if (!with) return launch("xdg-open", target);
  if (auto checked = without_nul(target); !checked) return checked;
  const auto entry = VELQO_TRY(application_entry(*with));
  std::string uri(target);
  if (kind == Target::path) {
    GError* error = nullptr;
    const std::unique_ptr<char, GFree> file_uri(
        g_filename_to_uri(std::string(target).c_str(), nullptr, &error));
    if (!file_uri) {
      const std::string reason = error != nullptr ? error->message : "unknown error";
      if (error != nullptr) g_error_free(error);
      return std::unexpected("cannot open " + std::string(target) + ": " + reason);
    }
    uri = file_uri.get();
  }
  return launch_entry(entry, *with, target, uri);
}

std::expected<void, std::string> launch(const std::string& program, std::string_view target) {
  if (auto checked = without_nul(target); !checked) return checked;
  const std::vector<std::string> argv{program, std::string(target)};
  core::process::Options options;
  options.stdin_mode = core::process::Stdio::null;
  auto child = core::process::spawn(argv, options);
  if (!child) return std::unexpected("cannot run " + program + ": " + child.error().text());

  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = child->try_wait();
    if (!status) return std::unexpected("cannot run " + program + ": " + status.error().message);
    if (*status) {
      if ((*status)->success()) return {};
      const std::string how = (*status)->code
                                  ? "exit status " + std::to_string(*(*status)->code)
                                  : "signal " + std::to_string((*status)->signal.value_or(0));
      return std::unexpected(program + " could not open " + std::string(target) + " (" + how + ")");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  child->detach();
  return {};
}

}  // namespace velqo::plugins::opener
