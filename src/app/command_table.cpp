// The command table: every IPC command of the program, how it runs and what it reads.
//
// Adding a command family (say `files`):
//   1. Its typed functions in the subsystem's header, as src/store/commands.hpp: each takes the
//      state slot it works on (an explicit member of AppState) and its typed arguments, and
//      gives a core::Answer (the answer's JSON text, or the text that rejects the call).
//   2. Its rows in src/app/rows/files_rows.hpp, copied from store_rows.hpp: one row per command
//      with its name, where it runs (platform::Runs), and its arguments bound in the row in the
//      order they are read (Arg<"key", Type>); slot_row<&AppState::member, fn, Args...> hands the
//      function that member. A function that answers later takes the Context instead (a plain
//      Command row) and keeps the resolver that ctx.defer() gives it.
//   3. Its list joined into kRows below. The checks below hold the names to 8..35 bytes, unique.
#include <algorithm>
#include <array>
#include <cstddef>

#include "app/dispatcher.hpp"
#include "app/rows/dbconn_rows.hpp"
#include "app/rows/desktop_rows.hpp"
#include "app/rows/files_rows.hpp"
#include "app/rows/mail_rows.hpp"
#include "app/rows/mcp_install_rows.hpp"
#include "app/rows/mcp_rows.hpp"
#include "app/rows/net_rows.hpp"
#include "app/rows/store_rows.hpp"
#include "app/rows/system_rows.hpp"
#include "app/rows/template_rows.hpp"
#include "app/rows/window_rows.hpp"

namespace velqo::app {
namespace {

// The families' lists as one array.
template <std::size_t... N>
constexpr auto join(const std::array<Command, N>&... lists) {
  std::array<Command, (N + ...)> rows{};
  auto out = rows.begin();
  ((out = std::copy(lists.begin(), lists.end(), out)), ...);
  return rows;
}

constexpr auto kRows =
    join(rows::kSystemRows, rows::kWindowRows, rows::kDesktopRows, rows::kStoreRows,
         rows::kTemplateRows, rows::kNetRows, rows::kMailRows, rows::kMcpRows, rows::kDbconnRows,
         rows::kFilesRows, rows::kMcpInstallRows);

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
