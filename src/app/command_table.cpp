// The command table: every IPC command of the program, how it runs and what it reads.
#include <algorithm>
#include <array>

#include "app/arguments.hpp"
#include "app/dispatcher.hpp"
#include "app/state_commands.hpp"

namespace velqo::app {
namespace {

constexpr Mode kInline = Mode::inline_call;

constexpr std::array kRows{
    Command{"get_device_id", kInline, Needs::nothing, &bind<get_device_id>},
    Command{"set_i18n_data", kInline, Needs::nothing,
            &bind<set_i18n_data, Arg<"translations", I18nData>>},
    Command{"get_server_port", kInline, Needs::nothing, &bind<get_server_port>},
};

// Names are 8 to 35 bytes long; the table is grouped by length so that a lookup compares the
// name only with the few names of its own length.
constexpr std::size_t kMinName = 8;
constexpr std::size_t kMaxName = 35;

constexpr auto kTable = [] {
  auto rows = kRows;
  std::sort(rows.begin(), rows.end(), [](const Command& a, const Command& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return rows;
}();

// kStart[n] is the index of the first row whose name is at least n bytes long.
constexpr auto kStart = [] {
  std::array<std::size_t, kMaxName + 2> start{};
  for (std::size_t n = 0; n < start.size(); ++n) {
    start[n] = static_cast<std::size_t>(
        std::find_if(kTable.begin(), kTable.end(),
                     [n](const Command& c) { return c.name.size() >= n; }) -
        kTable.begin());
  }
  return start;
}();

static_assert(std::all_of(kTable.begin(), kTable.end(),
                          [](const Command& c) {
                            return c.name.size() >= kMinName && c.name.size() <= kMaxName;
                          }),
              "command names are 8 to 35 bytes long");
static_assert(std::adjacent_find(kTable.begin(), kTable.end(),
                                 [](const Command& a, const Command& b) {
                                   return a.name == b.name;
                                 }) == kTable.end(),
              "command names are unique");

}  // namespace

const Command* find_command(std::string_view name) {
  const std::size_t n = name.size();
  if (n < kMinName || n > kMaxName) return nullptr;
  for (std::size_t i = kStart[n]; i < kStart[n + 1]; ++i)
    if (kTable[i].name == name) return &kTable[i];
  return nullptr;
}

}  // namespace velqo::app
