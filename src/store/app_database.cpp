#include "store/app_database.hpp"

#include <stdio.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "build_settings.hpp"
#include "core/paths.hpp"
#include "core/percent.hpp"
#include "core/utf8.hpp"
#include "store/file_ops.hpp"

namespace velqo::store {

namespace fs = std::filesystem;

namespace {

// The file that SQLite opens for `path`. A "file:" URI names it by its path part,
// percent-decoded, after an authority that must be empty or "localhost"; an in-memory or
// temporary database, or an authority that SQLite refuses, has none.
std::optional<fs::path> file_opened(std::string_view path) {
  constexpr std::string_view scheme = "file:";
  if (!path.starts_with(scheme)) return fs::path(path);
  std::string_view rest = path.substr(scheme.size());
  const std::size_t end = rest.find_first_of("?#");
  const std::string_view query = end == std::string_view::npos ? "" : rest.substr(end);
  rest = rest.substr(0, end);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (!authority.empty() && authority != "localhost") return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  const std::string file = core::percent_decode(rest);
  if (file.empty() || file == ":memory:") return std::nullopt;
  for (std::string_view q = query.empty() ? query : query.substr(1); !q.empty();) {
    const std::size_t amp = q.find('&');
    if (q.substr(0, amp) == "mode=memory") return std::nullopt;
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
  }
  return fs::path(file);
}

}  // namespace

void remove_stale_temporaries(const fs::path& store) {
  // Restore keeps the old store under this name while the new one takes its place.
  const std::string name = store.filename().native();
  const std::string stash = name + ".previous";
  std::vector<files::Temporary> leftovers = files::temporaries_in(store.parent_path());
  std::error_code ec;
  if (!fs::exists(store, ec) && !ec) {
    for (const files::Temporary& old : leftovers) {
      if (old.made_for != stash || old.sidecar) continue;
      if (::rename(old.path.c_str(), store.c_str()) != 0) continue;
      for (std::string_view journal : {"-wal", "-journal"})
        (void)::rename((old.path.native() + std::string(journal)).c_str(),
                       (store.native() + std::string(journal)).c_str());
      break;
    }
  }
  for (const files::Temporary& leftover : leftovers) {
    if (leftover.made_for == name || leftover.made_for == stash)
      (void)files::remove_if_present(leftover.path);
  }
}

std::expected<std::shared_ptr<Database>, std::string> open_app_database(const std::string& path,
                                                                        Leftovers leftovers) {
  // Checked first: a path cut short at a NUL must not even have its folders made.
  if (!core::utf8::is_valid(path)) {
    return std::unexpected("Invalid path: " +
                           core::utf8::lossy(path, core::utf8::Replace::each_byte));
  }
  if (const auto nul = path.find('\0'); nul != std::string::npos)
    return std::unexpected("nul byte found in provided data at position: " + std::to_string(nul));

  // A folder that cannot be made shows up as the open's failure.
  if (const std::optional<fs::path> file = file_opened(path)) {
    if (file->has_parent_path()) {
      std::error_code ignored;
      fs::create_directories(file->parent_path(), ignored);
    }
    if (leftovers == Leftovers::remove) remove_stale_temporaries(*file);
  }

  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  auto opened = core::sqlite::open(path.c_str(), flags);
  if (!opened) {
    std::string text = std::move(opened.error().message);
    if ((opened.error().code & 0xFF) == SQLITE_CANTOPEN) text.append(": ").append(path);
    return std::unexpected(std::move(text));
  }
  core::sqlite::Connection db = std::move(*opened);
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  core::sqlite::confine_to_own_file(db.get());

  if (auto created = core::sqlite::execute(db.get(), kSettingsTable); !created)
    return std::unexpected(std::move(created.error()));
  return std::make_shared<Database>(std::move(db), path);
}

std::string app_database_path() {
  const std::string product(build::product_name);
  fs::path folder = core::paths::product_data_dir();
  if (folder.empty()) folder = product;
  const std::string path = (folder / (product + ".db")).native();
  return core::utf8::is_valid(path) ? path : std::string("velqo.db");
}

}  // namespace velqo::store
