#include "platform/desktop_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "core/unique_fd.hpp"

namespace velqo::platform::desktop_entry {
namespace fs = std::filesystem;

namespace {

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string_view> group_name(std::string_view line) {
  line = trim(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return line.substr(1, line.size() - 2);
}

// The key of a "key=value" line, or nothing for comments, blank lines and headers.
std::optional<std::string_view> key_of(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.front() == '#' || t.front() == '[') return std::nullopt;
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trim(t.substr(0, eq));
}

std::string_view value_of(std::string_view line) {
  const std::string_view t = trim(line);
  return trim(t.substr(t.find('=') + 1));
}

}  // namespace

std::string escape_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::expected<std::string, core::Error> exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (is_control(static_cast<unsigned char>(c))) {
      return std::unexpected(core::Error{
          "a control character cannot be written into a desktop entry: " + std::string(argument)});
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  for (const char c : escape_value(quoted)) {
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out;
}

std::expected<std::string, core::Error> exec_line(const fs::path& program,
                                                  const std::vector<std::string>& arguments) {
  auto line = exec_argument(program.native());
  if (!line) return line;
  for (const std::string& argument : arguments) {
    auto quoted = exec_argument(argument);
    if (!quoted) return quoted;
    line->push_back(' ');
    line->append(*quoted);
  }
  return line;
}

std::expected<void, core::Error> write_file(const fs::path& path, std::string_view content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    return std::unexpected(core::Error{fmt::format(
        "cannot create folder {}: {}", path.parent_path().string(), core::os_error_text(ec))});
  }
  std::string temp = path.native() + ".XXXXXX";
  core::UniqueFd fd(::mkstemp(temp.data()));
  if (!fd) {
    return std::unexpected(
        core::Error{fmt::format("cannot write {}: {}", path.string(), core::os_error_text(errno))});
  }
  auto fail = [&](int errnum) {
    ::unlink(temp.c_str());
    return std::unexpected(core::Error{
        fmt::format("cannot write {}: {}", path.string(), core::os_error_text(errnum))});
  };
  while (!content.empty()) {
    const ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0) return fail(errno);
  fd.reset();
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

std::expected<std::optional<std::string>, core::Error> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) return std::optional<std::string>{};
    return std::unexpected(core::Error{fmt::format("cannot read {}", path.string())});
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(core::Error{fmt::format("cannot read {}", path.string())});
  return std::optional<std::string>(std::move(text));
}

std::optional<std::string> find_value(std::string_view text, std::string_view group,
                                      std::string_view key) {
  bool in_group = false;
  for (std::string_view line : split_lines(text)) {
    if (auto name = group_name(line)) {
      in_group = *name == group;
      continue;
    }
    if (!in_group) continue;
    if (auto k = key_of(line); k && *k == key) return std::string(value_of(line));
  }
  return std::nullopt;
}

std::string set_value(std::string_view text, std::string_view group, std::string_view key,
                      std::string_view value) {
  const std::string entry = fmt::format("{}={}", key, value);
  std::vector<std::string_view> lines = split_lines(text);
  std::optional<std::size_t> group_start;
  std::size_t group_end = lines.size();  // one past the group's last key line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto name = group_name(lines[i])) {
      if (group_start) {
        break;
      }
      if (*name == group) {
        group_start = i;
        group_end = i + 1;
      }
      continue;
    }
    if (!group_start) continue;
    if (auto k = key_of(lines[i]); k && *k == key) {
      std::string out;
      for (std::size_t j = 0; j < lines.size(); ++j) {
        out.append(j == i ? std::string_view(entry) : lines[j]);
        out.push_back('\n');
      }
      return out;
    }
    if (!trim(lines[i]).empty()) group_end = i + 1;
  }
  std::string out;
  if (!group_start) {
    for (std::string_view line : lines) out.append(line).push_back('\n');
    if (!out.empty() && !out.ends_with("\n\n")) out.push_back('\n');
    out.append("[").append(group).append("]\n").append(entry).push_back('\n');
    return out;
  }
  for (std::size_t j = 0; j < lines.size(); ++j) {
    out.append(lines[j]).push_back('\n');
    if (j + 1 == group_end) out.append(entry).push_back('\n');
  }
  return out;
}

std::expected<fs::path, core::Error> current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::unexpected(
        core::Error{fmt::format("cannot find this program's file: {}", core::os_error_text(ec))});
  }
  return exe;
}

}  // namespace velqo::platform::desktop_entry
