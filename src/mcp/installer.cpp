#include "mcp/installer.hpp"

#include <fcntl.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "core/fd_io.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "mcp/archive.hpp"
#include "mcp/install_progress.hpp"
#include "mcp/project_build.hpp"

namespace velqo::mcp {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCancelled = "Installation cancelled";

const core::log::Logger& log() {
  return core::log::logger("app::commands::mcp");
}

// A path as the page sees it: its text when that is UTF-8, else nothing.
std::string path_text(const fs::path& p) {
  const std::string& text = p.native();
  return core::utf8::is_valid(text) ? text : std::string();
}

core::Result<void> write_archive_file(const fs::path& path, const core::json::Bytes& data) {
  core::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(core::os_error_text(errno));
  return core::write_all(fd.get(), data);
}

core::Answer npm_failure(std::string_view error) {
  core::json::Writer w;
  w.begin_object()
      .member("error", error)
      .member("npm_error", true)
      .member("success", false)
      .end_object();
  return std::move(w).take();
}

// One run through the installation's steps.
class Installation {
 public:
  Installation(const Installer& installer, std::string id, InstallRegistry::Run run)
      : m_installer(installer), m_id(std::move(id)), m_run(std::move(run)) {}

  core::Answer run(const core::json::Bytes& data, const std::optional<std::string>& registry);

 private:
  // Sends a step unless the installation was cancelled; false then.
  bool event(std::string_view phase, std::string_view message, std::int32_t percent = -1,
             bool error = false) {
    if (m_run.cancelled()) return false;
    emit_installation_progress(m_installer.shell, m_installer.registry, m_id, std::string(phase),
                               std::string(message), percent, error);
    return true;
  }
  [[nodiscard]] bool cancelled() const { return m_run.cancelled(); }
  static core::Answer reject(std::string_view prefix, std::string_view error) {
    return std::unexpected(std::string(prefix) + std::string(error));
  }
  static core::Answer reject_cancelled() { return std::unexpected(std::string(kCancelled)); }

  Report reporter() {
    return [this](std::string_view phase, std::string_view message, bool error) {
      event(phase, message, -1, error);
    };
  }

  // Node.js and npm for the dependency installation; an answer when they are not usable.
  struct NodeTools {
    std::optional<std::string> node_path;
    std::string npm_text;
    std::optional<NpmCommand> npm_command;
  };
  std::expected<NodeTools, core::Answer> detect_node();

  const Installer& m_installer;
  std::string m_id;
  InstallRegistry::Run m_run;
};

std::expected<Installation::NodeTools, core::Answer> Installation::detect_node() {
  const auto not_detected = [&]() -> std::unexpected<core::Answer> {
    event("error", "Node environment not detected, cannot install dependencies", -1, true);
    return std::unexpected(npm_failure("Node environment not detected"));
  };

  // The detection's answer always carries npm_path (null when npm was not found), so the
  // installation goes on to its second detection whenever Node.js is there.
  const auto first = m_installer.detect_node();
  if (!first) {
    const std::string text = "Failed to detect Node environment: " + first.error();
    event("error", text, -1, true);
    return std::unexpected(npm_failure(text));
  }
  if (!first->is_installed) return not_detected();
  event("installing",
        "Detected Node environment version: " + first->node_version.value_or("unknown"));

  const auto second = m_installer.detect_node();
  if (!second) {
    const std::string text = "Failed to get Node environment information: " + second.error();
    log().info("{}", text);
    return std::unexpected(npm_failure(text));
  }
  if (!second->is_installed) return not_detected();
  // The programs themselves, where the detection shows the page another text for them.
  NodeTools tools;
  tools.node_path = second->node_program ? second->node_program : second->node_path;
  tools.npm_text = second->npm_path.value_or("npm");
  tools.npm_command = second->npm_command;
  return tools;
}

core::Answer Installation::run(const core::json::Bytes& data,
                               const std::optional<std::string>& registry) {
  if (!event("prepare", "Preparing installation directory...")) return reject_cancelled();
  const fs::path& servers = m_installer.servers_dir;
  log().info("MCP server directory: {}", servers.string());
  std::error_code ec;
  fs::create_directories(servers, ec);
  if (ec) return reject("Failed to create server directory: ", core::os_error_text(ec));
  const fs::path dir = servers / m_id;
  fs::create_directories(dir, ec);
  if (ec) return reject("Failed to create server-specific directory: ", core::os_error_text(ec));

  if (!event("saving", "Saving downloaded data...")) return reject_cancelled();
  const fs::path archive = dir / "temp-archive.zip";
  if (auto saved = write_archive_file(archive, data); !saved)
    return reject("Failed to save archive file: ", saved.error());
  if (!event("saving", "Archive file saved successfully") ||
      !event("extracting", "Extracting archive file..."))
    return reject_cancelled();

  if (auto unpacked = unpack_zip(archive, dir); !unpacked) {
    return reject(unpacked.error().step == UnpackError::Step::open
                      ? "Unable to open ZIP file: "
                      : "Failed to extract archive file: ",
                  unpacked.error().detail);
  }
  if (!event("extracting", "Archive file extracted successfully")) return reject_cancelled();
  fs::remove(archive, ec);

  auto project = scan_server_folder(dir);
  if (!project) return reject("Failed to read server directory: ", project.error());

  const Report report = reporter();
  if (exists_at(dir / "package.json")) {
    const auto text = read_utf8_file(dir / "package.json");
    if (!text) return reject("Failed to read package.json: ", text.error());
    const auto manifest = core::json::parse(*text);
    if (!manifest) return reject("Failed to parse package.json: ", manifest.error().describe());

    if (!event("installing", "Installing dependencies for serverDir " + dir.string()))
      return reject_cancelled();
    log().info("Detecting Node.js environment...");
    if (!event("installing", "Detecting Node.js environment...")) return reject_cancelled();
    auto tools = detect_node();
    if (cancelled()) return reject_cancelled();
    if (!tools) return std::move(tools.error());

    log().info("Using npm to install dependencies for project {}", m_id);
    if (!event("installing", "Using npm to install dependencies")) return reject_cancelled();
    log().info("Original npm path: {}", tools->npm_text);
    const auto code = run_npm_command(resolve_npm_program(tools->npm_text, tools->npm_command),
                                      "install", dir, tools->node_path, registry, &m_run);
    if (cancelled()) return reject_cancelled();
    if (!code) return reject("Failed to run npm install: ", code.error());
    if (*code != 0)
      event("warning", "npm install exited with code " + std::to_string(*code) + ", continuing...",
            -1, true);
    else
      event("installing", "Successfully installed dependencies using npm");

    if (project->is_typescript) {
      auto built = build_typescript_project(report, m_id, dir, *manifest, tools->npm_text,
                                            tools->npm_command, tools->node_path, *project, &m_run);
      if (cancelled()) return reject_cancelled();
      if (!built) return std::unexpected(std::move(built.error()));
    }
  }
  if (project->is_typescript) find_compiled_output(report, dir, *project);
  analyze_python_project(report, dir, *project);

  const fs::path server_path = dir.string() + "/" + project->entry;
  if (!event("complete", "Installation completed successfully", 100)) return reject_cancelled();
  forget_installation_progress_later(m_installer.runtime, m_installer.registry, m_id);

  core::json::Writer w;
  w.begin_object()
      .member("projectName", project->project_name)
      .member("serverDir", path_text(dir))
      .member("serverPath", path_text(server_path))
      .member("success", true)
      .end_object();
  return std::move(w).take();
}

}  // namespace

fs::path mcp_servers_dir() {
  return fs::path(core::paths::user_data_path()) / "mcp-servers";
}

core::Result<void> check_server_id(std::string_view id) {
  if (id.empty() || id == "." || id == ".." ||
      id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return std::unexpected("Invalid server ID \"" + core::utf8::lossy(id) +
                           "\": it must be a single folder name");
  return {};
}

core::Answer install_mcp_server(const Installer& installer, std::string id, core::json::Bytes data,
                                std::optional<std::string> dir,
                                std::optional<std::string> registry) {
  (void)dir;  // accepted and not used
  if (auto checked = check_server_id(id); !checked) return std::unexpected(checked.error());
  // Installations of one id run one after the other, in place in the server's folder.
  Installation installation(installer, id, installer.registry.begin(id));
  return installation.run(data, registry);
}

core::Answer cancel_mcp_installation(const Installer& installer, std::string server_id) {
  log().info("Cancelling MCP server installation: {}", server_id);
  const InstallationProgress record{.phase = "error",
                                    .message = "Installation cancelled by user",
                                    .percent = -1,
                                    .error = true,
                                    .timestamp = progress_timestamp(),
                                    .debug_id = std::nullopt,
                                    .local_id = std::nullopt,
                                    .cancelled = true};
  InstallRegistry& registry = installer.registry;
  registry.remove(server_id, [&] {
    deliver_installation_progress(installer.shell, server_id, record);
    // The running installation stops now; its folder goes once it has stopped, unless another
    // installation of the id has begun by then.
    const std::uint64_t generation = registry.cancel(server_id);
    if (!check_server_id(server_id)) return;
    installer.runtime.run_after(std::chrono::seconds(1), [&registry, server_id, generation,
                                                          dir = installer.servers_dir / server_id] {
      registry.when_idle(server_id, [&](std::uint64_t now) {
        if (now != generation || !exists_at(dir)) return;
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (ec)
          log().error("Error cleaning up server directory after cancellation: {}",
                      core::os_error_text(ec));
        else
          log().info("Deleted server directory for cancelled installation: {}", dir.string());
      });
    });
  });
  core::json::Writer w;
  w.begin_object().member("message", kCancelled).end_object();
  return std::move(w).take();
}

core::Answer uninstall_mcp_server(const Installer& installer, std::string server_id) {
  if (auto checked = check_server_id(server_id); !checked) return std::unexpected(checked.error());
  const fs::path dir = installer.servers_dir / server_id;
  core::json::Writer w;
  if (!exists_at(dir)) {
    w.begin_object()
        .member("error", "Server directory not found")
        .member("success", true)
        .end_object();
    return std::move(w).take();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return std::unexpected("Failed to delete server directory: " + core::os_error_text(ec));
  w.begin_object().member("success", true).end_object();
  return std::move(w).take();
}

}  // namespace velqo::mcp
