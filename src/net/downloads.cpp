// Downloads: a GET written piece by piece to a partial file beside the target, which is renamed
// into place once the whole body is there, so that an earlier file at the target survives any
// failure or cancellation. Progress goes to the page as events and, in steps, to standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "core/error.hpp"
#include "core/fd_io.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "core/runtime.hpp"
#include "core/unique_fd.hpp"
#include "net/commands.hpp"
#include "platform/shell.hpp"

namespace velqo::net {
namespace {

namespace fs = std::filesystem;
using core::http::Exchange;

constexpr std::string_view log_target = "app::commands::downloads";
constexpr std::string_view prefix = "[DOWNLOAD] ";
constexpr std::string_view canceled = "Download canceled";
constexpr unsigned progress_log_step = 5;
// A download that receives nothing for this long fails; one that keeps receiving runs on.
constexpr std::chrono::seconds stall_limit{60};
// Large pieces keep the writes and the events few on a fast link: what has come while the last
// piece was written is taken whole.
constexpr std::size_t piece_limit = 4 * 1024 * 1024;
constexpr std::size_t read_ahead = piece_limit;

// Between double quotes, backslashes and double quotes escaped.
std::string quoted_form(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// The URL as the diagnostics show it: a password in it is not shown.
std::string shown_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.rfind('@', authority_end - 1);
  if (at == std::string_view::npos || at < start) return std::string(url);
  const std::size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

std::string status_line(long status) {
  return std::to_string(status) + " " +
         std::string(reason_phrase(status).value_or("<unknown status code>"));
}

struct DownloadResult {
  std::string id;
  std::string file_path;
  bool success = true;
  std::optional<std::string> error{};
};

std::string write(const DownloadResult& r) {
  core::json::Writer w;
  w.begin_object();
  w.member("id", r.id);
  w.member("file_path", r.file_path);
  w.member("success", r.success);
  w.member_if("error", r.error);
  w.end_object();
  return std::move(w).take();
}

class Download {
 public:
  Download(const Services& services, Downloads& registry, std::string id, std::string url,
           std::string path, std::shared_ptr<Cancel> cancel)
      : m_services(services),
        m_registry(registry),
        m_id(std::move(id)),
        m_url(std::move(url)),
        m_path(std::move(path)),
        m_cancel(std::move(cancel)) {}

  void print(std::string_view line) const {
    m_services.print(std::string(prefix) + std::string(line));
  }

  void emit(std::string_view event, const DownloadResult& result) const {
    if (auto sent = m_services.events.emit(event, write(result)); sent)
      print("Emitted " + std::string(event) + " event");
    else
      print("Failed to emit " + std::string(event) + " event: " + sent.error());
  }

  // The whole task: the transfer, its outcome reported, the entry removed.
  void run() {
    print("Task started for download_id=" + m_id);
    auto done = transfer();
    if (done) {
      print("Download completed successfully: id=" + m_id + ", path=" + m_path);
      emit("download-complete", {.id = m_id, .file_path = m_path});
    } else {
      print("Download failed: id=" + m_id + ", path=" + m_path + ", error=" + done.error());
      remove_partial();
      emit("download-error",
           {.id = m_id, .file_path = m_path, .success = false, .error = done.error()});
    }
    const std::size_t left = m_registry.remove(m_id);
    print("Removed from active downloads. Remaining count: " + std::to_string(left));
  }

 private:
  core::Result<void> transfer() {
    print("Starting internal download: id=" + m_id + ", url=" + shown_url(m_url));
    print("Creating HTTP client");
    core::http::Request request{.url = m_url,
                                .headers = {{"User-Agent", std::string(browser_user_agent)}},
                                .connect_timeout = stall_limit,
                                .stall_timeout = stall_limit,
                                .buffer_size = 512 * 1024};
    set_redirect_limit(request, 10);
    print("Sending HTTP request to: " + shown_url(m_url));
    auto response = send(std::move(request), m_cancel, read_ahead);
    if (!response) {
      if (m_cancel->raised()) return cancelled();
      print("HTTP request failed: " + response.error());
      return std::unexpected(response.error());
    }
    const core::http::Head& head = response->head();
    print("Received HTTP response: status=" + status_line(head.status));
    if (head.status != 200) {
      std::string failure = "Server returned error status: " + status_line(head.status);
      print(failure);
      return std::unexpected(std::move(failure));
    }
    std::string headers = "{";
    // A cookie the server sets is a secret: only that it came is shown.
    for (const auto& [name, value] : head.headers)
      headers += (headers.size() > 1 ? ", " : "") + quoted_form(name) + ": " +
                 quoted_form(same_name(name, "set-cookie") ? "***" : value);
    print("Response headers: " + headers + "}");
    const std::uint64_t total = head.content_length.value_or(0);
    print("Content length: " + std::to_string(total) + " bytes");

    print("Creating file at: " + m_path);
    if (auto created = create_partial(); !created) {
      print("Failed to create file: " + created.error());
      return created;
    }
    print("Starting to stream content for download_id=" + m_id);
    if (auto body = write_body(response->exchange(), total); !body) return body;

    print("Download complete, flushing file for download_id=" + m_id);
    if (auto closed = finish(); !closed) return closed;
    print("File successfully flushed");
    print("File saved successfully at " + m_path + " for download_id=" + m_id);
    return {};
  }

  core::Result<void> cancelled() const {
    print("Received cancel signal for download_id=" + m_id);
    return std::unexpected(std::string(canceled));
  }

  core::Result<void> write_body(Exchange& exchange, std::uint64_t total) {
    std::uint64_t downloaded = 0;
    unsigned last_logged = 0;
    std::string piece;
    for (;;) {
      piece.clear();
      auto more = exchange.read(piece, piece_limit);
      if (more && !*more) return {};
      if (m_cancel->raised()) return cancelled();
      if (!more) {
        print("Error reading chunk: " + more.error().text);
        return std::unexpected(more.error().text);
      }
      if (auto written = core::write_all(
              m_fd.get(), {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
          !written) {
        print("Error writing to file: " + written.error());
        return written;
      }
      downloaded += piece.size();
      unsigned progress = 0;
      if (total != 0) {
        const double percent = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
        progress = static_cast<unsigned>(std::clamp(percent, 0.0, 255.0));
        if (downloaded == total || progress >= last_logged + progress_log_step) {
          print("Progress: " + std::to_string(progress) + "% (" + std::to_string(downloaded) + "/" +
                std::to_string(total) + " bytes) for download_id=" + m_id);
          last_logged = progress;
        }
      }
      core::json::Writer w;
      w.begin_object()
          .member("id", m_id)
          .member("progress", progress)
          .member("downloaded", downloaded)
          .member("total", total)
          .end_object();
      if (auto sent = m_services.events.emit("download-progress", std::move(w).take()); !sent)
        print("Failed to emit progress event: " + sent.error());
    }
  }

  // A new file beside the target, so that the rename into place stays on one file system. A
  // target that is a link is written where the link points, and an existing file keeps its
  // permissions.
  core::Result<void> create_partial() {
    std::error_code ec;
    m_final = fs::path(m_path);
    if (fs::is_symlink(m_final, ec)) m_final = fs::weakly_canonical(m_final, ec);
    struct stat existing {};
    const bool exists = ::stat(m_final.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return std::unexpected(core::os_error_text(EISDIR));
    // Short enough for any file system's name limit.
    const std::string name = m_final.filename().string().substr(0, 200);
    m_partial = m_final.parent_path() / ("." + name + "." + core::random::hex_token(6) + ".part");
    m_fd.reset(::open(m_partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!m_fd) {
      const int error = errno;
      m_partial.clear();
      return std::unexpected(core::os_error_text(error));
    }
    if (exists && S_ISREG(existing.st_mode)) (void)::fchmod(m_fd.get(), existing.st_mode & 07777);
    return {};
  }

  core::Result<void> finish() {
    if (::close(m_fd.release()) != 0) return std::unexpected(core::os_error_text(errno));
    if (::rename(m_partial.c_str(), m_final.c_str()) != 0)
      return std::unexpected(core::os_error_text(errno));
    m_partial.clear();
    return {};
  }

  void remove_partial() {
    if (m_partial.empty()) return;
    m_fd.reset();
    std::error_code ec;
    if (fs::remove(m_partial, ec))
      print("Removed partial file: " + m_partial.string());
    else
      print("Failed to remove partial file: " + m_partial.string() + ": " +
            core::os_error_text(ec));
    m_partial.clear();
  }

  Services m_services;
  Downloads& m_registry;
  std::string m_id;
  std::string m_url;
  std::string m_path;
  std::shared_ptr<Cancel> m_cancel;
  fs::path m_final;  // the target, its link followed
  fs::path m_partial;
  core::UniqueFd m_fd;
};

}  // namespace

Answer download(const Services& services, Downloads& downloads, std::string url, std::string path) {
  const auto& log = core::log::logger(log_target);
  log.info("[DOWNLOAD] Starting download request: url={}, path={}", shown_url(url), path);
  if (url.empty() || path.empty()) {
    log.error("[DOWNLOAD] Error: URL or path is empty");
    return std::unexpected(std::string("URL and file path are required"));
  }
  auto print = [&](std::string_view line) {
    services.print(std::string(prefix) + std::string(line));
  };
  std::string id = downloads.next_id();
  print("Generated download_id=" + id + ", path_buf=" + quoted_form(path));

  const fs::path target(path);
  if (target != target.root_path()) {
    const fs::path folder = target.parent_path();
    print("Creating directory if needed: " + quoted_form(folder.string()));
    std::error_code ec;
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) {
      print("Error creating directory: " + quoted_form(folder.string()) + ": " +
            core::os_error_text(ec));
      return std::unexpected("Failed to create directory: " + core::os_error_text(ec));
    }
    print("Directory created or already exists: " + quoted_form(folder.string()));
  }

  auto cancel = std::make_shared<Cancel>();
  print("Cancel channel created for download_id=" + id);
  const std::size_t count = downloads.add(id, {.path = path, .cancel = cancel});
  print("Added to active downloads. Active count: " + std::to_string(count));

  const DownloadResult started{.id = id, .file_path = path};
  if (auto sent = services.events.emit("download-started", write(started)); sent)
    print("Emitted download-started event for id=" + id);
  else
    print("Failed to emit download-started event: " + sent.error());

  print("Spawning download task for id=" + id);
  auto task =
      std::make_shared<Download>(services, downloads, id, std::move(url), path, std::move(cancel));
  services.runtime.spawn_blocking([task] { task->run(); });
  print("Initial setup complete, returning download_id=" + id);
  return write(started);
}

Answer cancel_download(Downloads& downloads, std::string download_id) {
  const std::optional<std::string> path = downloads.cancel(download_id);
  if (!path) return std::unexpected("Download with ID " + download_id + " not found");
  return write({.id = std::move(download_id), .file_path = *path});
}

Answer list_downloads(Downloads& downloads) {
  core::json::Writer w;
  w.value(downloads.ids());
  return std::move(w).take();
}

}  // namespace velqo::net
