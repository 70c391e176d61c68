#include "core/log.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "build_settings.hpp"
#include "core/guarded.hpp"
#include "core/immortal.hpp"
#include "core/log_spdlog.hpp"
#include "core/paths.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace velqo::core::log {
namespace fs = std::filesystem;

namespace {

constexpr auto level = spdlog::level::err;

// "%*": the level in capitals ("ERROR"), which stands out in the file better than "error".
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog::level::level_enum, trace (0) to off (6).
    static constexpr std::array<std::string_view, 7> names = {"TRACE", "DEBUG",    "INFO", "WARN",
                                                              "ERROR", "CRITICAL", "OFF"};
    const auto index = static_cast<std::size_t>(msg.level);
    const std::string_view name = index < names.size() ? names[index] : "OFF";
    dest.append(name.data(), name.data() + name.size());
  }
  [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  return formatter;
}

// The size-capped log file. Sizes are taken from the file itself, so a file that another
// instance of the program appends to is still kept under the limit.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static std::expected<std::shared_ptr<CappedFileSink>, Error> open(const fs::path& path,
                                                                    std::size_t limit) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) > limit) {
      ::unlink(path.c_str());
    }
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
      return std::unexpected(
          Error{fmt::format("cannot open log file {}: {}", path.string(), os_error_text(errno))});
    }
    // A file that could not be unlinked above is emptied instead.
    if (::fstat(fd.get(), &st) == 0 && static_cast<std::size_t>(st.st_size) > limit) {
      if (::ftruncate(fd.get(), 0) != 0) {
        return std::unexpected(Error{
            fmt::format("cannot empty log file {}: {}", path.string(), os_error_text(errno))});
      }
    }
    return std::make_shared<CappedFileSink>(std::move(fd), limit);
  }

  CappedFileSink(UniqueFd fd, std::size_t limit) : m_fd(std::move(fd)), m_limit(limit) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string_view line(formatted.data(), formatted.size());
    std::string cut;
    if (line.size() > m_limit) {
      // A record that alone exceeds the limit is shortened (at a character boundary) so that
      // the file still never grows past it.
      cut.assign(utf8::cut_bytes(line, m_limit - 1));
      cut.push_back('\n');
      line = cut;
    }
    struct stat st {};
    if (::fstat(m_fd.get(), &st) == 0 &&
        static_cast<std::size_t>(st.st_size) + line.size() > m_limit) {
      if (::ftruncate(m_fd.get(), 0) != 0) {
        throw spdlog::spdlog_ex("cannot empty the log file", errno);
      }
    }
    while (!line.empty()) {
      ssize_t written = ::write(m_fd.get(), line.data(), line.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        throw spdlog::spdlog_ex("cannot write the log file", errno);
      }
      line.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  // Every record goes straight to the kernel with write(); there is no buffer to flush.
  void flush_() override {}

 private:
  UniqueFd m_fd;
  std::size_t m_limit;
};

std::shared_ptr<spdlog::sinks::sink> make_stdout_sink() {
  auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  sink->set_formatter(make_formatter());
  sink->set_level(level);
  return sink;
}

// Every logger writes to the one distributing sink; init() swaps the outputs behind it, so
// loggers created before init() (for example in static objects) pick up the file too.
struct State {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs =
      std::make_shared<spdlog::sinks::dist_sink_mt>(
          std::vector<std::shared_ptr<spdlog::sinks::sink>>{make_stdout_sink()});
  struct Target {
    std::shared_ptr<spdlog::logger> logger;
    Logger facade;
  };
  Guarded<std::map<std::string, Target, std::less<>>> loggers;
};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace:
      return spdlog::level::trace;
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warn:
      return spdlog::level::warn;
    case Level::error:
      break;
  }
  return spdlog::level::err;
}

State& state() {
  static Immortal<State> instance;
  return *instance;
}

}  // namespace

fs::path file_path() {
  fs::path folder = paths::log_dir();
  if (folder.empty()) return {};
  return folder / fmt::format("{}.log", build::product_name);
}

std::expected<void, Error> init() {
  State& s = state();
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks{make_stdout_sink()};
  auto finish = [&](std::expected<void, Error> result) {
    s.outputs->set_sinks(std::move(sinks));
    return result;
  };

  fs::path path = file_path();
  if (path.empty()) return finish(std::unexpected(Error{"no folder for the log file"}));
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    return finish(std::unexpected(Error{fmt::format(
        "cannot create log folder {}: {}", path.parent_path().string(), os_error_text(ec))}));
  }
  auto file = CappedFileSink::open(path, max_file_size);
  if (!file) return finish(std::unexpected(file.error()));
  (*file)->set_formatter(make_formatter());
  (*file)->set_level(level);
  sinks.push_back(std::move(*file));
  return finish({});
}

namespace {

// The target's entry, created on first use; entries are never removed, so the reference stays
// valid once the lock is released.
State::Target& target_of(std::string_view target) {
  State& s = state();
  const auto loggers = s.loggers.lock();
  auto it = loggers->find(target);
  if (it == loggers->end()) {
    auto created = std::make_shared<spdlog::logger>(std::string(target), s.outputs);
    created->set_level(level);
    created->flush_on(level);
    Logger facade(*created);
    it = loggers->emplace(std::string(target), State::Target{std::move(created), facade}).first;
  }
  return it->second;
}

}  // namespace

Logger& logger(std::string_view target) {
  return target_of(target).facade;
}

spdlog::logger& spdlog_logger(std::string_view target) {
  return *target_of(target).logger;
}

bool Logger::should_log(Level level) const {
  return m_target->should_log(to_spdlog(level));
}

void Logger::write(Level level, fmt::string_view text, fmt::format_args args) const {
  const auto spd_level = to_spdlog(level);
  if (m_target->should_log(spd_level)) m_target->log(spd_level, fmt::vformat(text, args));
}

}  // namespace velqo::core::log
