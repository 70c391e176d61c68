// Records what log targets write while it lives. The program's level drops records below Error,
// so the capture lowers the level of its targets for its life and puts it back afterwards.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velqo::test {

struct LogLine {
  std::string target;
  std::string level;  // "trace", "debug", "info", "warn", "error", "critical"
  std::string text;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

class LogCapture {
 public:
  // The records of the targets at the level `from` and above.
  explicit LogCapture(std::initializer_list<std::string_view> targets,
                      std::string_view from = "trace");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every record in the order written.
  [[nodiscard]] std::vector<LogLine> all() const;
  // The same as "level: text".
  [[nodiscard]] std::vector<std::string> lines() const;
  // The texts at one level, of every target or of one, in order.
  [[nodiscard]] std::vector<std::string> texts(std::string_view level) const;
  [[nodiscard]] std::vector<std::string> texts(std::string_view target,
                                               std::string_view level) const;

  void clear();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace velqo::test
