#include "mcp/node.hpp"

#include <glob.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/debug_text.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"

namespace velqo::mcp {

namespace fs = std::filesystem;
namespace process = core::process;

namespace {

core::log::Logger& node_log() {
  return core::log::logger("app::commands::node");
}

constexpr std::string_view kFoundInPath = "Found in PATH";
constexpr std::string_view kRuntimePath = "Available in Runtime PATH";

#if defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#else
constexpr std::string_view kArch = "unknown";
#endif

struct Probe {
  process::ExitStatus status;
  std::string out;  // decoded, untrimmed
  std::string err;
  [[nodiscard]] bool success() const { return status.success(); }
  [[nodiscard]] std::string version() const {
    return std::string(core::utf8::trim_white_space(out));
  }
};

// Runs the program with its arguments, input empty and output captured, in a process group of
// its own that is killed when the limit passes. The start failure's text when it cannot start.
std::expected<Probe, std::string> probe(
    const std::vector<std::string>& argv, const NodeSearch& search,
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  process::Options options;
  options.env = std::move(env);
  options.stdin_mode = process::Stdio::null;
  options.stdout_mode = process::Stdio::pipe;
  options.stderr_mode = process::Stdio::pipe;
  options.group = process::Group::own;
  auto child = process::spawn(argv, options);
  if (!child) return std::unexpected(child.error().text());

  // The watchdog ends the group at the limit; the pid stays ours until wait_with_output reaps
  // it, which happens only after the watchdog has been told to stand down.
  const pid_t group = child->pid();
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!done_cv.wait_for(lock, search.probe_timeout, [&] { return done; }))
      ::kill(-group, SIGKILL);
  });
  auto output = child->wait_with_output();
  {
    const std::scoped_lock lock(mutex);
    done = true;
  }
  done_cv.notify_all();
  watchdog.join();
  // Grandchildren that kept the group alive go with it.
  ::kill(-group, SIGKILL);
  if (!output) return std::unexpected(output.error().message);
  return Probe{output->status, core::utf8::lossy(output->out), core::utf8::lossy(output->err)};
}

std::string status_text(const process::ExitStatus& status) {
  if (status.code) return "exit code: " + std::to_string(*status.code);
  if (status.signal) return "signal: " + std::to_string(*status.signal);
  return "unknown status";
}

std::string lossy_path(const fs::path& path) {
  return core::utf8::lossy(path.native());
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A backslash before each backslash and each quote (backslashes doubled, quotes escaped).
std::string escape_for_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string home_text() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !core::utf8::is_valid(home)) return {};
  return home;
}

// "1.2.3" compared as numbers, for picking the newest of a version manager's installations.
std::vector<long> version_numbers(std::string_view name) {
  std::vector<long> numbers;
  if (name.starts_with('v')) name.remove_prefix(1);
  long current = -1;
  for (char c : name) {
    if (c >= '0' && c <= '9') {
      current = (current < 0 ? 0 : current * 10) + (c - '0');
    } else if (c == '.') {
      numbers.push_back(std::max(current, 0L));
      current = -1;
    } else {
      break;
    }
  }
  if (current >= 0) numbers.push_back(current);
  return numbers;
}

// nvm keeps each version in versions/node/<version>/: the newest one's node.
std::string nvm_candidate(const std::string& home) {
  const fs::path versions = fs::path(home + "/.nvm/versions/node");
  std::error_code ec;
  std::optional<fs::path> newest;
  for (const auto& entry : fs::directory_iterator(versions, ec)) {
    const fs::path name = entry.path().filename();
    if (!newest || version_numbers(name.native()) > version_numbers(newest->filename().native()))
      newest = entry.path();
  }
  if (newest) return lossy_path(*newest / "bin" / "node");
  return home + "/.nvm/current/bin/node";
}

std::vector<std::string> node_candidates(const NodeSearch& search) {
  std::vector<std::string> candidates;
  for (const fs::path& folder : search.system_folders)
    candidates.push_back(lossy_path(folder / "node"));
  const std::string home = home_text();
  candidates.push_back(nvm_candidate(home));
  candidates.push_back(home + "/.volta/bin/node");
  candidates.push_back(home + "/.fnm/aliases/default/bin/node");
  const fs::path data = core::paths::data_home();
  candidates.push_back(data.empty()
                           ? home + "/.local/share/fnm/aliases/default/bin/node"
                           : lossy_path(data / "fnm" / "aliases" / "default" / "bin" / "node"));
  return candidates;
}

std::vector<std::string> npm_candidates(const NodeSearch& search) {
  std::vector<std::string> candidates;
  for (const fs::path& folder : search.system_folders)
    candidates.push_back(lossy_path(folder / "npm"));
  candidates.push_back(home_text() + "/.npm-global/bin/npm");
  return candidates;
}

// The node that the program runs: the first match of a PATH search, a path, or the program a
// marker stands for.
std::string runnable_node(const NodeEnvironment& env) {
  if (env.node_program) return *env.node_program;
  return env.node_path.value_or("node");
}

// The node path the npm lookup is given: node_path itself (a marker too: the lookup only looks
// at it), but the first of several PATH matches, which is the one that runs.
std::string lookup_node_path(const NodeEnvironment& env) {
  if (env.node_path && env.node_path->find('\n') == std::string::npos) return *env.node_path;
  return runnable_node(env);
}

// Stores a chosen npm line as the PATH search step does.
void store_npm_line(NodeEnvironment& env, const std::string& line, std::string_view lead) {
  auto& log = node_log();
  const bool cli = line.find("npm-cli.js") != std::string::npos;
  if (line.find(' ') != std::string::npos || cli) {
    log.info("{}{}", lead, line);
    if (cli && env.node_path) {
      log.info("使用node路径 {} 执行npm-cli.js", *env.node_path);
      env.npm_path = executor_form(*env.node_path, line);
      env.npm_command = NpmCommand{runnable_node(env), {line}};
      return;
    }
    log.info("npm路径包含空格但未检测到node路径，直接存储: {}", line);
  }
  env.npm_path = line;
  env.npm_command = NpmCommand{line, {}};
}

// A node that answered its version under the name or path `program`, shown as `path`.
void found_node(NodeEnvironment& env, const std::string& version, std::string path,
                std::string program) {
  env.is_installed = true;
  env.node_version = version;
  env.node_path = std::move(path);
  env.node_program = std::move(program);
}

void found_npm(NodeEnvironment& env, std::string path, NpmCommand command, std::string version) {
  env.npm_path = std::move(path);
  env.npm_command = std::move(command);
  env.npm_version = std::move(version);
}

std::string joined_lines(const std::vector<fs::path>& paths) {
  std::string text;
  for (const fs::path& p : paths) text += lossy_path(p) + "\n";
  return text;
}

void step_where_node(NodeEnvironment& env, const NodeSearch& search) {
  auto& log = node_log();
  log.info("准备执行CMD命令: {}", "where node");
  const std::vector<fs::path> matches = process::find_in_path("node");
  log.info("CMD命令执行完毕，处理结果中");
  const std::string out = joined_lines(matches);
  log.info("命令执行成功，状态码: {}", matches.empty() ? "exit code: 1" : "exit code: 0");
  log.info("命令stdout: {}", out);
  log.info("命令stderr: {}", "");
  if (matches.empty()) return;
  const std::string path(core::utf8::trim_white_space(out));
  env.node_path = path;
  // PATH may name one node twice (/bin is /usr/bin on Debian): the first is the one to run.
  env.node_program = lossy_path(matches.front());
  log.info("Windows检测到Node路径: {}", path);
  log.info("准备执行node --version命令获取版本信息");
  auto version = probe({"node", "--version"}, search);
  if (!version) {
    log.error("Windows检测Node版本失败: {}", version.error());
  } else {
    log.info("版本命令执行成功，状态码: {}", status_text(version->status));
    log.info("版本stdout: {}", version->out);
    log.info("版本stderr: {}", version->err);
    if (version->success()) {
      const std::string v = version->version();
      log.info("提取到Node版本: {}", v);
      env.node_version = v;
      env.is_installed = true;
      log.info("Windows检测到Node版本: {}", v);
    } else {
      log.info("node --version命令返回非0状态码");
    }
  }
  if (find_npm_from_node_path(*env.node_program, env, search)) log.info("通过Node路径找到NPM");
}

void step_where_npm(NodeEnvironment& env, const NodeSearch& search) {
  auto& log = node_log();
  const std::vector<fs::path> matches = process::find_in_path("npm");
  const std::string raw(core::utf8::trim_white_space(joined_lines(matches)));
  if (raw.empty()) return;
  log.info("Windows where npm命令原始输出: {}", raw);
  std::vector<std::string> lines;
  for (const fs::path& p : matches) lines.push_back(lossy_path(p));
  log.info("检测到的npm路径列表: {}", core::debug_list(lines));
  std::optional<std::string> chosen;
  for (const std::string& untrimmed : lines) {
    const std::string line(core::utf8::trim_white_space(untrimmed));
    if (line.empty()) continue;
    log.info("验证npm路径: {}", line);
    auto version = probe({line, "--version"}, search);
    if (!version) {
      log.info("无法验证路径 {}: {}", line, version.error());
    } else if (!version->success()) {
      log.info("路径 {} 验证失败: {}", line, version->err);
    } else {
      const std::string v = version->version();
      log.info("路径 {} 验证成功，版本: {}", line, v);
      env.npm_version = v;
      chosen = line;
      break;
    }
  }
  if (!chosen) {
    log.warn("所有检测到的npm路径都无法验证成功");
    return;
  }
  log.info("选择npm路径: {}", *chosen);
  store_npm_line(env, *chosen, "Windows npm路径可能需要特殊处理: ");
}

void step_fixed_folders(NodeEnvironment& env, const NodeSearch& search) {
  auto& log = node_log();
  log.info("直接命令检测失败，尝试检查常见安装路径");
  const std::vector<std::string> candidates = node_candidates(search);
  log.info("检查以下常见安装路径: {}", core::debug_list(candidates));
  for (const std::string& candidate : candidates) {
    log.info("检查路径: {}", candidate);
    if (!path_exists(candidate)) continue;
    log.info("在路径 {} 找到Node.exe", candidate);
    env.node_path = candidate;
    env.node_program = candidate;
    env.is_installed = true;
    log.info("在常见位置找到Node: {}", candidate);
    if (auto version = probe({candidate, "--version"}, search); version && version->success())
      env.node_version = version->version();
    if (find_npm_from_node_path(candidate, env, search)) log.info("通过Node路径找到NPM");
    return;
  }
}

void step_path_text(NodeEnvironment& env, const NodeSearch& search) {
  auto& log = node_log();
  log.info("常见路径检查失败，尝试通过环境变量PATH查找Node");
  log.info("执行命令获取环境变量PATH: {}", "echo %PATH%");
  const char* value = std::getenv("PATH");
  const std::string path(core::utf8::trim_white_space(core::utf8::lossy(value ? value : "")));
  log.info("获取PATH命令执行结果状态: {}", "exit code: 0");
  log.info("Windows PATH: {}", path);
  if (lower(path).find("node") == std::string::npos && path.find("npm") == std::string::npos)
    return;
  auto version = probe({"node", "--version"}, search);
  if (!version) {
    log.error("直接执行Node命令失败: {}", version.error());
    return;
  }
  if (!version->success()) return;
  const std::string v = version->version();
  found_node(env, v, std::string(kFoundInPath), "node");
  log.info("通过直接执行命令检测到Node版本: {}", v);
}

void step_node_by_name(NodeEnvironment& env, const NodeSearch& search) {
  auto& log = node_log();
  log.info("尝试直接执行node命令，不依赖PATH");
  auto version = probe({"node", "--version"}, search);
  if (!version) {
    log.info("直接执行node命令失败: {}", version.error());
    return;
  }
  log.info("直接执行node命令状态: {}", status_text(version->status));
  log.info("输出: {}", version->out);
  if (!version->success()) return;
  const std::string v = version->version();
  log.info("直接执行获得Node版本: {}", v);
  found_node(env, v, std::string(kRuntimePath), "node");
  log.info("直接执行命令找到Node.js版本: {}", v);
}

// The first of the names that runs and answers "--version" with exit code 0, and its version.
std::optional<std::pair<std::string, std::string>> first_answering(
    std::initializer_list<const char*> names, const NodeSearch& search) {
  auto& log = node_log();
  for (const char* name : names) {
    log.info("尝试执行: {}", name);
    auto version = probe({name, "--version"}, search);
    if (!version) {
      log.info("执行{}命令失败: {}", name, version.error());
      continue;
    }
    if (version->success()) return std::pair{std::string(name), version->version()};
  }
  return std::nullopt;
}

void step_other_names(NodeEnvironment& env, const NodeSearch& search) {
  auto& log = node_log();
  log.info("尝试其他可能的Node可执行文件名");
  if (auto found = first_answering({"nodejs", "node16", "node18", "node20"}, search)) {
    const auto& [name, v] = *found;
    log.info("通过{}获取到Node版本: {}", name, v);
    found_node(env, v, fmt::format("Using {} command", name), name);
    log.info("使用{}命令找到Node.js: {}", name, *env.node_path);
  }
}

// The parent folder of node_path as text: nothing for a path without one ("" or "/"), the
// empty text for a single component such as a marker.
std::optional<std::string> node_folder_text(const std::string& node_path) {
  const fs::path path(node_path);
  if (node_path.empty() || (!path.has_relative_path())) return std::nullopt;
  return lossy_path(path.parent_path());
}

void npm_fixed_locations(NodeEnvironment& env, const NodeSearch& search) {
  auto& log = node_log();
  log.info("尝试查找常见npm安装位置");
  for (const std::string& candidate : npm_candidates(search)) {
    const bool present = path_exists(candidate);
    log.info("检查npm路径: {},{}", candidate, present);
    if (candidate.find('*') != std::string::npos) {
      log.info("检测到通配符路径: {}", candidate);
      glob_t matches{};
      if (::glob(candidate.c_str(), 0, nullptr, &matches) == 0) {
        for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
          const std::string match = core::utf8::lossy(matches.gl_pathv[i]);
          log.info("通配符匹配找到路径: {}", match);
          if (!path_exists(match)) continue;
          auto version = probe({match, "--version"}, search);
          if (!version) {
            log.info("验证npm路径失败: {}, 错误: {}", match, version.error());
            continue;
          }
          if (!version->success()) continue;
          const std::string v = version->version();
          log.info("npm路径有效: {}, 版本: {}", match, v);
          const bool cli = match.find("npm-cli.js") != std::string::npos;
          if (match.find(' ') != std::string::npos || cli)
            log.info("glob匹配的npm路径需要特殊处理: {}", match);
          if (cli && env.node_path) {
            log.info("使用node路径 {} 执行npm-cli.js", *env.node_path);
            env.npm_path = executor_form(*env.node_path, match);
            env.npm_command = NpmCommand{runnable_node(env), {match}};
          } else {
            env.npm_path = match;
            env.npm_command = NpmCommand{match, {}};
          }
          env.npm_version = v;
          break;
        }
      }
      ::globfree(&matches);
      continue;
    }
    if (!present) continue;
    log.info("成功匹配到路径，准备开始检测版本: {}", candidate);
    const auto folder = node_folder_text(runnable_node(env));
    if (!folder) continue;
    log.info("使用node目录增强PATH环境变量: {}", *folder);
    const char* own = std::getenv("PATH");
    const std::string own_path = own && core::utf8::is_valid(own) ? own : "";
    // An empty folder would put the working folder on the search path: then PATH stays as it is.
    const std::string path = folder->empty() ? own_path : *folder + ":" + own_path;
    auto version = probe({candidate, "--version"}, search, {{"PATH", path}});
    if (!version) {
      log.info("验证npm路径失败: {}, 错误: {}", candidate, version.error());
      continue;
    }
    log.info("npm路径检查结果状态: {}", status_text(version->status));
    log.info("npm路径检查输出: {}", version->out);
    log.info("npm路径检查错误输出: {}", version->err);
    if (!version->success()) continue;
    const std::string v = version->version();
    log.info("找到有效的npm路径: {}, 版本: {}", candidate, v);
    found_npm(env, candidate, NpmCommand{candidate, {}}, v);
    return;
  }
}

void npm_fallback(NodeEnvironment& env, const NodeSearch& search) {
  auto& log = node_log();
  log.info("==================== 已找到Node但未找到NPM，尝试其他方法 ====================");
  if (!env.npm_path) npm_fixed_locations(env, search);
  if (!env.npm_path && env.node_path) {
    log.info("尝试从node路径推导npm路径: {}", *env.node_path);
    if (find_npm_from_node_path(lookup_node_path(env), env, search))
      log.info("从node路径成功推导出npm路径: {}", core::debug_optional(env.npm_path));
  }
  if (!env.npm_path) {
    log.info("尝试直接执行npm命令");
    auto version = probe({"npm", "--version"}, search);
    if (!version) {
      log.info("直接执行npm命令失败: {}", version.error());
    } else if (version->success()) {
      const std::string v = version->version();
      log.info("直接执行npm命令成功，版本: {}", v);
      found_npm(env, std::string(kRuntimePath), NpmCommand{"npm", {}}, v);
    }
  }
  if (!env.npm_path) {
    log.info("尝试npm的替代名称");
    if (auto found = first_answering({"npm.cmd", "npx", "yarn"}, search)) {
      const auto& [name, v] = *found;
      log.info("使用{}命令成功，版本: {}", name, v);
      found_npm(env, fmt::format("Using {} command", name), NpmCommand{name, {}}, v);
    }
  }
  if (!env.npm_path && env.node_path) {
    log.info("尝试使用npx来查找npm");
    const std::string& path = *env.node_path;
    const std::string node = path == kRuntimePath || path.starts_with("Using ")
                                 ? std::string("node")
                                 : runnable_node(env);
    const std::string script =
        "try { require('npm').bin('npm-cli.js', ['--version']); } catch(e) { console.error(e); "
        "process.exit(1); }";
    log.info("尝试执行: {}", node + " -e \"" + script + "\"");
    auto version = probe({node, "-e", script}, search);
    if (!version) {
      log.info("执行npx命令失败: {}", version.error());
    } else if (!version->success()) {
      log.info("通过Node执行npm失败: {}", core::utf8::trim_white_space(version->err));
    } else {
      const std::string v = version->version();
      log.info("通过Node执行npm成功，版本: {}", v);
      env.npm_path = "Using Node to execute npm-cli.js";
      // The script only says the version; there is no npm program to run through it.
      env.npm_version = v;
    }
  }
}

}  // namespace

std::string executor_form(std::string_view executor, std::string_view script) {
  return "{\"executor\": \"" + escape_for_form(executor) + "\", \"script\": \"" +
         escape_for_form(script) + "\"}";
}

std::string node_environment_json(const NodeEnvironment& env) {
  core::json::Writer w;
  w.begin_object()
      .member("error", env.error)
      .member("is_installed", env.is_installed)
      .member("node_path", env.node_path)
      .member("node_version", env.node_version)
      .member("npm_path", env.npm_path)
      .member("npm_version", env.npm_version)
      .end_object();
  return std::move(w).take();
}

bool find_npm_from_node_path(std::string_view node_path, NodeEnvironment& env,
                             const NodeSearch& search) {
  auto& log = node_log();
  log.info("尝试根据node路径查找npm: {}", node_path);
  if (node_path.find('/') == std::string_view::npos &&
      node_path.find('\\') == std::string_view::npos) {
    log.info("node_path只是命令名，无法推导npm路径");
    return false;
  }
  const fs::path path{std::string(node_path)};
  if (!path.has_relative_path()) return false;
  const fs::path folder = path.parent_path();
  if (folder.empty()) return false;
  log.info("node所在目录: {}", core::debug_quoted(folder.native()));
  const fs::path npm = folder / "npm";
  log.info("尝试查找npm路径: {}", core::debug_quoted(npm.native()));
  if (path_exists(npm)) {
    const std::string text = lossy_path(npm);
    log.info("在node同目录找到npm: {}", text);
    auto version = probe({text, "--version"}, search);
    if (!version) {
      log.info("验证npm失败: {}", version.error());
    } else if (version->success()) {
      const std::string v = version->version();
      log.info("验证npm版本成功: {}", v);
      if (text.find(' ') != std::string::npos) {
        log.info("npm路径包含空格，可能需要特殊处理: {}", text);
        env.npm_path = executor_form(text, "");
      } else {
        env.npm_path = text;
      }
      env.npm_command = NpmCommand{text, {}};
      env.npm_version = v;
      return true;
    }
  }
  if (folder.filename() != "bin" || !folder.has_relative_path()) return false;
  const fs::path root = folder.parent_path();
  log.info("Node安装根目录: {}", core::debug_quoted(root.native()));
  const fs::path cli = root / "lib" / "node_modules" / "npm" / "bin" / "npm-cli.js";
  log.info("尝试查找npm-cli.js: {}", core::debug_quoted(cli.native()));
  if (!path_exists(cli)) return false;
  const std::string cli_text = lossy_path(cli);
  log.info("找到npm-cli.js路径: {}", cli_text);
  auto version = probe({std::string(node_path), cli_text, "--version"}, search);
  if (!version || !version->success()) return false;
  const std::string v = version->version();
  log.info("通过npm-cli.js获取版本成功: {}", v);
  const std::string form = executor_form(node_path, cli_text);
  log.info("创建npm JSON结构: {}", form);
  found_npm(env, form, NpmCommand{std::string(node_path), {cli_text}}, v);
  return true;
}

NodeEnvironment detect_node_environment(const NodeSearch& search) {
  auto& log = node_log();
  log.info("==================== 开始检测Node.js环境 ====================");
  log.info("当前操作系统: {}, 架构: {}", "linux", kArch);
  NodeEnvironment env;
  log.info("初始化NodeEnvironment结构体");
  log.info("是Windows系统: {}", "false");

  step_where_node(env, search);
  step_where_npm(env, search);
  if (!env.is_installed) step_fixed_folders(env, search);
  if (!env.is_installed) step_path_text(env, search);
  if (!env.is_installed) step_node_by_name(env, search);
  if (!env.is_installed) step_other_names(env, search);
  if (env.is_installed && env.node_path && !env.npm_path) npm_fallback(env, search);

  log.info("Node.js环境检测完成，汇总结果:");
  log.info("已安装: {}", env.is_installed);
  log.info("Node路径: {}", core::debug_optional(env.node_path));
  log.info("NPM路径: {}", core::debug_optional(env.npm_path));
  log.info("Node版本: {}", core::debug_optional(env.node_version));
  log.info("NPM版本: {}", core::debug_optional(env.npm_version));
  log.info("错误信息: {}", core::debug_optional(env.error));
  log.info("==================== Node.js环境检测结束 ====================");
  return env;
}

}  // namespace velqo::mcp
