#include "mcp/project_build.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"

namespace velqo::mcp {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kJsEntryCandidates = {"index.js", "main.js", "server.js",
                                                                "app.js"};
constexpr std::array<std::string_view, 4> kTsEntryCandidates = {"index.ts", "main.ts", "server.ts",
                                                                "app.ts"};
constexpr std::array<std::string_view, 4> kCompiledOutputFolders = {"dist", "build", "lib", "out"};

const core::log::Logger& log() {
  return core::log::logger("app::commands::mcp");
}

// Empty once Unicode white space is trimmed from both ends.
bool blank(std::string_view text) {
  return core::utf8::trim_white_space(text).empty();
}

// Runs a child in its own process group with our standard output and error, and waits. A
// cancellation of the installation ends the whole group.
core::Result<int> run_and_wait(const std::vector<std::string>& argv, core::process::Options options,
                               InstallRegistry::Run* run) {
  options.group = core::process::Group::own;
  options.stdin_mode = core::process::Stdio::null;
  auto child = core::process::spawn(argv, options);
  if (!child) return std::unexpected(child.error().text());
  if (run != nullptr && !run->watch(child->pid())) (void)child->kill(SIGKILL);
  auto status = child->wait();
  if (run != nullptr) {
    run->unwatch();
    // What the child left behind in its group goes with it when the installation was cancelled.
    if (run->cancelled()) (void)child->kill(SIGKILL);
  }
  if (!status) return std::unexpected(status.error().message);
  return status->code.value_or(-1);
}

// A PCRE2 pattern with Unicode classes, where "$" is only the end of the text.
class Pattern {
 public:
  explicit Pattern(std::string_view pattern) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    m_code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                               PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &code, &offset,
                               nullptr));
  }

  // The groups of the first match, or nothing.
  [[nodiscard]] std::optional<std::vector<std::string_view>> first_match(
      std::string_view text) const {
    if (!m_code) return std::nullopt;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(m_code.get(), nullptr), &pcre2_match_data_free);
    const int rc = pcre2_match(m_code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                               0, 0, data.get(), nullptr);
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    std::vector<std::string_view> groups;
    for (int i = 0; i < rc; ++i) {
      if (ovector[2 * i] == PCRE2_UNSET)
        groups.emplace_back();
      else
        groups.push_back(text.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
    }
    return groups;
  }

 private:
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> m_code{nullptr, &pcre2_code_free};
};

const core::json::Value* member(const core::json::Value& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

}  // namespace

core::Result<std::string> read_utf8_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(core::os_error_text(errno));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::unexpected(core::os_error_text(EIO));
  if (!core::utf8::is_valid(text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

core::Result<ServerProject> scan_server_folder(const fs::path& dir) {
  ServerProject project;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(core::os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!core::utf8::is_valid(name)) continue;
    if (name == "tsconfig.json" || (name.size() >= 3 && name.ends_with(".ts")))
      project.is_typescript = true;
    project.names.push_back(std::move(name));
  }
  const auto has = [&](std::string_view name) {
    return std::find(project.names.begin(), project.names.end(), name) != project.names.end();
  };
  for (std::string_view candidate : kJsEntryCandidates) {
    if (has(candidate)) {
      project.entry = candidate;
      break;
    }
  }
  if (project.entry == "index.js" && project.is_typescript) {
    for (std::string_view candidate : kTsEntryCandidates) {
      if (has(candidate)) {
        project.entry = std::string(candidate.substr(0, candidate.size() - 3)) + ".js";
        break;
      }
    }
  }
  return project;
}

std::vector<std::string> resolve_npm_program(std::string_view npm_text,
                                             const std::optional<NpmCommand>& command) {
  if (blank(npm_text)) {
    log().info("npm path is empty, using system default npm");
    return {"npm"};
  }
  log().info("Using specified npm path: {}", npm_text);
  if (command) {
    std::vector<std::string> program{command->program};
    program.insert(program.end(), command->args.begin(), command->args.end());
    return program;
  }
  return {std::string(npm_text)};
}

core::Result<int> run_npm_command(const std::vector<std::string>& program, std::string_view command,
                                  const fs::path& dir, const std::optional<std::string>& node_path,
                                  const std::optional<std::string>& registry,
                                  InstallRegistry::Run* run) {
  std::vector<std::string> argv = program;
  if (command == "install") {
    argv.emplace_back("install");
    if (registry && !blank(*registry)) {
      argv.emplace_back("--registry");
      argv.push_back(*registry);
    }
  } else {
    std::size_t start = 0;
    while (start <= command.size()) {
      const std::size_t end = std::min(command.find(' ', start), command.size());
      argv.emplace_back(command.substr(start, end - start));
      start = end + 1;
    }
  }

  core::process::Options options;
  options.cwd = dir;
  if (node_path && !node_path->empty()) {
    const fs::path node(*node_path);
    const fs::path folder = node.parent_path();
    if (!folder.empty() && node != node.root_path()) {
      log().info("Enhancing PATH environment variable with node directory: {}", folder.string());
      const char* path = std::getenv("PATH");
      std::string current = path != nullptr && core::utf8::is_valid(path) ? path : "";
      options.env.emplace_back("PATH", folder.string() + ":" + current);
    }
  }
  log().info("Executing npm command: \"{}\", argument: {}, working directory: {}", program.front(),
             command, dir.string());
  return run_and_wait(argv, std::move(options), run);
}

core::Result<void> build_typescript_project(const Report& report, const std::string& server_id,
                                            const fs::path& dir,
                                            const core::json::Value& package_json,
                                            std::string_view npm_text,
                                            const std::optional<NpmCommand>& npm_command,
                                            const std::optional<std::string>& node_path,
                                            ServerProject& project, InstallRegistry::Run* run) {
  const core::json::Value* build = member(package_json, "scripts");
  build = build != nullptr ? member(*build, "build") : nullptr;
  if (build != nullptr && build->is_string()) {
    log().info("Using npm to build TypeScript project {}", server_id);
    report("building", "Starting TypeScript build process using npm", false);
    const auto code = run_npm_command(resolve_npm_program(npm_text, npm_command), "run build", dir,
                                      node_path, {}, run);
    if (!code) return std::unexpected("Failed to run npm run build: " + code.error());
    if (*code != 0)
      report("warning",
             "Build process exited with code " + std::to_string(*code) + ", continuing...", true);
    else
      report("building", "Successfully completed build using npm", false);
    return {};
  }

  report("building", "Compiling TypeScript files using npm and tsc", false);
  core::process::Options options;
  options.cwd = dir;
  const auto code = run_and_wait(
      {"npx", "--no-install", "tsc", "--target", "es2017", "--outDir", "dist"}, options, run);
  if (!code) return std::unexpected("Failed to run npx tsc: " + code.error());
  if (*code != 0) {
    report("warning",
           "TypeScript compilation exited with code " + std::to_string(*code) + ", continuing...",
           true);
    return {};
  }
  report("building", "Successfully completed TypeScript compilation using tsc", false);
  project.entry = "dist/" + project.entry;
  return {};
}

void find_compiled_output(const Report& report, const fs::path& dir, ServerProject& project) {
  report("analyzing", "Looking for compiled output files", false);
  for (std::string_view folder : kCompiledOutputFolders) {
    if (exists_at(dir / folder / project.entry)) {
      project.entry = std::string(folder) + "/" + project.entry;
      report("analyzing", "Found compiled output in " + project.entry, false);
      return;
    }
  }
  report("warning",
         "Could not find compiled JavaScript file in any standard output directory, installation "
         "may be incomplete",
         true);
}

void analyze_python_project(const Report& report, const fs::path& dir, ServerProject& project) {
  const fs::path file = dir / "pyproject.toml";
  if (!exists_at(file)) return;
  const auto text = read_utf8_file(file);
  if (!text) {
    report("warning", "Error parsing pyproject.toml: " + text.error(), true);
    return;
  }
  // Compiled each time: the step runs once per installation.
  const auto name = Pattern(R"re(name\s*=\s*"([^"]+)")re").first_match(*text);
  if (!name) return;
  project.project_name = std::string((*name)[1]);
  report("analyzing", "Detected Python project: " + project.project_name, false);
  if (!project.project_name.starts_with("mcp-server")) return;
  report("analyzing", "Found Python MCP server: " + project.project_name, false);
  const auto section = Pattern(R"re(\[project\.scripts\]([\s\S]*?)(\[|$))re").first_match(*text);
  if (!section) return;
  const auto script = Pattern(R"re((\w+)\s*=\s*"([^"]+)")re").first_match((*section)[1]);
  if (!script) return;
  const std::string_view target = (*script)[2];
  project.entry = std::string(target.substr(0, target.find(':'))) + ".py";
  report("analyzing", "Using Python entry point: " + project.entry, false);
}

}  // namespace velqo::mcp
