// A later start of the program, handed over to the running one: the main window takes the
// focus, the new start's files are allowed in the scopes, and the page hears of it through
// the "single-instance" event.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velqo::platform {
class Shell;
}

namespace velqo::app {

inline constexpr std::string_view kSingleInstanceEvent = "single-instance";

// {"args":[...],"cwd":"..."}
[[nodiscard]] std::string single_instance_payload(const std::vector<std::string>& args,
                                                  std::string_view cwd);

void on_second_instance(platform::Shell& shell, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace velqo::app
