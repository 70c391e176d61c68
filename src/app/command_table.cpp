// The command table: every IPC command of the program, how it runs and what it reads.
#include <algorithm>
#include <array>

#include "app/arguments.hpp"
#include "app/dispatcher.hpp"
#include "app/handshake.hpp"
#include "app/placeholder_commands.hpp"
#include "app/state_commands.hpp"
#include "app/window_commands.hpp"
#include "store/commands.hpp"

namespace velqo::app {
namespace {

constexpr Runs kInline = Runs::inline_call;

// A store command's row: the arguments are read in the order given, then the store function
// gets the state's store slot and the values.
template <auto Fn, class... Args>
Answer on_store(Context& ctx, typename Args::type... values) {
  return Fn(ctx.app.state.db(), std::move(values)...);
}
template <auto Fn, class... Args>
constexpr Command store_row(std::string_view name) {
  return Command{name, Runs::task, Needs::nothing, &bind<on_store<Fn, Args...>, Args...>};
}
using JsonList = std::vector<core::json::Value>;

constexpr std::array kRows{
    Command{"get_device_id", kInline, Needs::nothing, &bind<get_device_id>},
    Command{"set_i18n_data", kInline, Needs::nothing,
            &bind<set_i18n_data, Arg<"translations", I18nData>>},
    Command{"get_server_port", kInline, Needs::nothing, &bind<get_server_port>},
    Command{"exit_app", kInline, Needs::nothing, &bind<exit_app>},
    Command{"process_data", kInline, Needs::nothing,
            &bind<process_data, Arg<"data", core::json::Value>>},
    Command{"load_success", kInline, Needs::window, &bind<load_success>},
    Command{"set_win_title", kInline, Needs::window,
            &bind<set_win_title, Arg<"title", std::string>>},
    Command{"open_devtools", kInline, Needs::window, &bind<open_devtools>},
    Command{"window_control", kInline, Needs::window,
            &bind<window_control, Arg<"action", std::string>>},
    Command{"get_system_info", kInline, Needs::nothing, &bind<get_system_info>},
    Command{"get_window_position", kInline, Needs::window, &bind<get_window_position>},
    Command{"read_clipboard", kInline, Needs::nothing, &bind<read_clipboard>},
    Command{"write_clipboard", kInline, Needs::nothing,
            &bind<write_clipboard, Arg<"text", std::string>>},
    Command{"open_external", kInline, Needs::nothing,
            &bind<open_external, Arg<"url", std::string>>},
    Command{"open_file_dialog", kInline, Needs::window,
            &bind<open_file_dialog, Arg<"options", FileDialogOptions>>},
    Command{"save_file_dialog", kInline, Needs::window,
            &bind<save_file_dialog, Arg<"options", FileDialogOptions>>},
    Command{"show_notification", kInline, Needs::window,
            &bind<show_notification, Arg<"title", std::string>, Arg<"body", std::string>>},
    store_row<store::db_query, Arg<"sql", std::string>, Arg<"params", JsonList>>("db_query"),
    store_row<store::db_execute, Arg<"sql", std::string>, Arg<"params", JsonList>>("db_execute"),
    store_row<store::db_transaction, Arg<"params", store::TransactionParams>>("db_transaction"),
    store_row<store::db_check_connection>("db_check_connection"),
    store_row<store::db_backup, Arg<"appDataDir", std::string>>("db_backup"),
    store_row<store::db_restore_backup, Arg<"appDataDir", std::string>,
              Arg<"backupPath", std::optional<std::string>>>("db_restore_backup"),
    store_row<store::db_execute_migration, Arg<"migration", store::MigrationInfo>>(
        "db_execute_migration"),
    store_row<store::db_execute_rollback, Arg<"migration", store::MigrationInfo>>(
        "db_execute_rollback"),
    store_row<store::db_initialize>("db_initialize"),
    store_row<store::db_exists>("db_exists"),
    store_row<store::db_get_version>("db_get_version"),
    store_row<store::db_get_applied_migrations>("db_get_applied_migrations"),
    store_row<store::db_get_migration_status>("db_get_migration_status"),
    store_row<store::db_migrate>("db_migrate"),
    store_row<store::db_rollback, Arg<"targetVersion", std::int64_t>>("db_rollback"),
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
