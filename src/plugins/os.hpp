// What the "os" plugin reports, as plain functions of their inputs so that they can be checked
// on their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velqo::plugins::os {

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty, as a BCP-47 tag
// ("en_US.UTF-8" is "en-US"); nothing for the C and POSIX locales and for values of any other
// form.
[[nodiscard]] std::optional<std::string> locale_from(std::optional<std::string_view> lc_all,
                                                     std::optional<std::string_view> lc_messages,
                                                     std::optional<std::string_view> lang);

// The processor architecture the program was built for ("x86_64", "aarch64", ...).
[[nodiscard]] std::string_view arch();

}  // namespace velqo::plugins::os
