// How a page's call was answered, as a test expects it: the answers a command gives and the wait
// for one. A fixture derives from Answers so that its tests name them unqualified.
#pragma once

#include <chrono>
#include <future>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/headless/headless_shell.hpp"

namespace velqo::platform {
// Failed comparisons show the answer as the page would get it.
std::ostream& operator<<(std::ostream& out, const CallAnswer& answer);
}  // namespace velqo::platform

namespace velqo::test {

struct Answers {
  // The page's promise resolves with this JSON.
  [[nodiscard]] static platform::CallAnswer resolved(std::string json);
  // It rejects with the text as a JSON string, the form of every failure of this program.
  [[nodiscard]] static platform::CallAnswer rejected(std::string_view text);
  [[nodiscard]] static bool is_resolved(const platform::CallAnswer& answer) {
    return answer.outcome == platform::Outcome::resolve;
  }
  // The answer of a call; a failure of the test, and an empty rejection, when none came in time.
  [[nodiscard]] static platform::CallAnswer answer_of(
      std::future<platform::CallAnswer>& pending,
      std::chrono::seconds within = std::chrono::seconds(20));
};

}  // namespace velqo::test
