// "plugin:os|...": the operating system the program runs on.
#include "plugins/os.hpp"

#include <sys/utsname.h>

#include <cstdlib>

#include "platform/os_info.hpp"
#include "plugins/catalogue.hpp"

namespace velqo::plugins {
namespace os {
namespace {

bool all_of(std::string_view text, bool (*test)(char)) {
  for (char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::optional<std::string> to_tag(std::string_view posix) {
  // language[_territory][.codeset][@modifier]
  posix = posix.substr(0, posix.find('@'));
  posix = posix.substr(0, posix.find('.'));
  const std::size_t underscore = posix.find('_');
  const std::string_view language = posix.substr(0, underscore);
  if (language.size() < 2 || language.size() > 3 || !all_of(language, is_letter))
    return std::nullopt;
  std::string tag;
  for (char c : language) tag.push_back(lower(c));
  if (underscore == std::string_view::npos) return tag;
  const std::string_view region = posix.substr(underscore + 1);
  const bool letters = region.size() == 2 && all_of(region, is_letter);
  const bool digits = region.size() == 3 && all_of(region, is_digit);
  if (!letters && !digits) return std::nullopt;
  tag.push_back('-');
  for (char c : region) tag.push_back(upper(c));
  return tag;
}

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::optional<std::string> locale_from(std::optional<std::string_view> lc_all,
                                       std::optional<std::string_view> lc_messages,
                                       std::optional<std::string_view> lang) {
  for (const auto& value : {lc_all, lc_messages, lang}) {
    if (!value || value->empty()) continue;
    if (*value == "C" || *value == "POSIX" || value->starts_with("C.")) return std::nullopt;
    return to_tag(*value);
  }
  return std::nullopt;
}

std::string_view arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

}  // namespace os

namespace {

Answer platform_name(Call&) {
  return json_text("linux");
}

Answer arch(Call&) {
  return json_text(os::arch());
}

Answer family(Call&) {
  return json_text("unix");
}

Answer os_type(Call&) {
  return json_text("linux");
}

// The distribution's version (VERSION_ID of os-release); without one, the kernel's release.
Answer version(Call&) {
  if (auto distribution = platform::os_version())
    return json_text(platform::os_version_text(distribution));
  utsname names{};
  if (::uname(&names) == 0) return json_text(names.release);
  return json_text(platform::os_version_text(std::nullopt));
}

// Programs have no file-name extension here.
Answer exe_extension(Call&) {
  return json_text("");
}

Answer locale(Call&) {
  const auto tag = os::locale_from(os::env("LC_ALL"), os::env("LC_MESSAGES"), os::env("LANG"));
  return tag ? json_text(*tag) : null_answer();
}

constexpr Command kCommands[] = {
    {"plugin:os|arch", Runs::inline_call, arch},
    {"plugin:os|exe_extension", Runs::inline_call, exe_extension},
    {"plugin:os|family", Runs::inline_call, family},
    {"plugin:os|locale", Runs::inline_call, locale},
    {"plugin:os|os_type", Runs::inline_call, os_type},
    {"plugin:os|platform", Runs::inline_call, platform_name},
    {"plugin:os|version", Runs::blocking, version},
};

}  // namespace

std::span<const Command> os_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
