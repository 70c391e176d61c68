#include "store/app_database.hpp"

#include <filesystem>
#include <system_error>

#include "build_settings.hpp"
#include "core/paths.hpp"
#include "store/text.hpp"

namespace velqo::store {

namespace fs = std::filesystem;

std::expected<std::shared_ptr<Database>, std::string> open_app_database(const std::string& path) {
  // Checked first: a path cut short at a NUL must not even have its folders made.
  if (!is_valid_utf8(path)) {
    return std::unexpected("Invalid path: " + lossy_utf8(path));
  }
  if (const auto nul = path.find('\0'); nul != std::string::npos)
    return std::unexpected("nul byte found in provided data at position: " + std::to_string(nul));

  // A folder that cannot be made shows up as the open's failure.
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ignored;
    fs::create_directories(parent, ignored);
  }

  sqlite3* raw = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  sqlite::Connection db(raw);
  if (rc != SQLITE_OK) {
    if (!db) return std::unexpected(std::string(sqlite3_errstr(rc)));
    std::string text = sqlite::message(db.get());
    if ((rc & 0xFF) == SQLITE_CANTOPEN) text.append(": ").append(path);
    return std::unexpected(std::move(text));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite::confine_to_own_file(db.get());

  if (auto created = sqlite::execute(db.get(), kSettingsTable); !created)
    return std::unexpected(std::move(created.error()));
  return std::make_shared<Database>(std::move(db), path);
}

std::string app_database_path() {
  const std::string product(build::product_name);
  fs::path folder = core::paths::product_data_dir();
  if (folder.empty()) folder = product;
  const std::string path = (folder / (product + ".db")).native();
  return is_valid_utf8(path) ? path : std::string("velqo.db");
}

}  // namespace velqo::store
