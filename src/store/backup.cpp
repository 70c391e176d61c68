// Backups of the store file, and restoring one over it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json_write.hpp"
#include "core/sqlite.hpp"
#include "core/utf8.hpp"
#include "store/app_database.hpp"
#include "store/commands.hpp"
#include "store/file_ops.hpp"
#include "store/frame.hpp"

namespace velqo::store {
namespace {

namespace fs = std::filesystem;

// The name under which backup and restore look for the store file in the page's folder.
constexpr std::string_view kStoreName = "velqo.db";
constexpr std::string_view kBackupPrefix = "database_backup_";
// The first bytes of every SQLite database file.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};
// Sidecar files that SQLite keeps beside a database.
constexpr std::string_view kJournals[] = {"-wal", "-journal"};

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  return fs::path(path.native() + std::string(suffix));
}

fs::path folder_or_here(const fs::path& folder) {
  return folder.empty() ? fs::path(".") : folder;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The store file in the page's folder. The original platform compares names without regard
// to case, so velqo.db and Velqo.db are one file; without a match, the name start-up uses in
// the store's own folder and velqo.db anywhere else.
fs::path store_file_in(const fs::path& folder) {
  const fs::path default_store = app_database_path();
  std::error_code ec;
  const fs::path default_folder = folder_or_here(default_store.parent_path());
  const bool own_folder = fs::equivalent(folder_or_here(folder), default_folder, ec);
  const std::string preferred =
      own_folder ? default_store.filename().native() : std::string(kStoreName);

  std::vector<std::string> matches;
  fs::directory_iterator it(folder_or_here(folder), ec);
  while (!ec && it != fs::directory_iterator()) {
    std::string name = it->path().filename().native();
    if (equal_ignoring_ascii_case(name, kStoreName)) matches.push_back(std::move(name));
    it.increment(ec);
  }
  if (matches.empty() || std::find(matches.begin(), matches.end(), preferred) != matches.end())
    return folder / preferred;
  return folder / *std::min_element(matches.begin(), matches.end());
}

std::int64_t unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// Removes a temporary database and its sidecars unless it was kept.
class TempCleanup {
 public:
  explicit TempCleanup(fs::path path) : m_path(std::move(path)) {}
  ~TempCleanup() {
    if (m_path.empty()) return;
    for (std::string_view suffix : {"", "-wal", "-shm", "-journal"})
      (void)files::remove_if_present(with_suffix(m_path, suffix));
  }
  TempCleanup(const TempCleanup&) = delete;
  TempCleanup& operator=(const TempCleanup&) = delete;
  void keep() { m_path.clear(); }

 private:
  fs::path m_path;
};

// Copies the open store into `copy` with SQLite's backup API, read through a connection of its
// own that sees only committed data: the copy is a consistent database even while the store's
// connection has a transaction open or the store is in WAL mode.
files::Result<> backup_open_store(const char* store_file, const struct stat& store_stat,
                                  const fs::path& copy_path) {
  const auto source = core::sqlite::open(store_file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!source) return std::unexpected(source.error().message);
  sqlite3_busy_timeout(source->get(), 5000);
  {
    const auto copy =
        core::sqlite::open(copy_path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!copy) return std::unexpected(copy.error().message);
    sqlite3_backup* backup = sqlite3_backup_init(copy->get(), "main", source->get(), "main");
    if (backup == nullptr) return std::unexpected(core::sqlite::message(copy->get()));
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return std::unexpected(core::sqlite::message(copy->get()));
  }
  // Restore picks the newest backup by this time, so it is the store file's, as a copy's is.
  return files::settle(copy_path, store_stat);
}

// A backup's name: the time, and from the second backup within one second on a counter, so that
// no backup ever replaces another.
std::string backup_name(std::int64_t seconds, std::uint64_t counter) {
  std::string name = std::string(kBackupPrefix) + std::to_string(seconds);
  if (counter > 0) name.append("_").append(std::to_string(counter));
  return name.append(".db");
}

// The time and counter of a name that backup_name gives; nothing for any other name.
std::optional<std::pair<std::uint64_t, std::uint64_t>> backup_sequence(std::string_view name) {
  if (!name.starts_with(kBackupPrefix) || !name.ends_with(".db")) return std::nullopt;
  name = name.substr(kBackupPrefix.size(), name.size() - kBackupPrefix.size() - 3);
  const auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
      return std::nullopt;
    return value;
  };
  const std::size_t underscore = name.find('_');
  const auto seconds = number(name.substr(0, underscore));
  const auto counter = underscore == std::string_view::npos ? std::optional<std::uint64_t>(0)
                                                            : number(name.substr(underscore + 1));
  if (!seconds || !counter) return std::nullopt;
  return std::pair(*seconds, *counter);
}

// Gives the finished copy the first backup name of its second that no file has yet.
files::Result<fs::path> place_backup(const fs::path& copy, const fs::path& backups,
                                     std::int64_t seconds) {
  for (std::uint64_t counter = 0;; ++counter) {
    fs::path target = backups / backup_name(seconds, counter);
    auto placed = files::rename_no_replace(copy, target);
    if (!placed) return std::unexpected(std::move(placed.error()));
    if (*placed) return target;
  }
}

// The backup with the latest modification time. Among equal times the later backup by the time
// and counter in its name comes first, then other names in byte order, so that the choice is
// the same every time.
std::expected<fs::path, std::string> newest_backup(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return std::unexpected(std::string("备份目录不存在"));
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected("读取备份目录失败: " + core::os_error_text(ec));

  struct Candidate {
    std::string name;
    std::optional<struct timespec> modified;  // none when it cannot be read: sorts last
    std::optional<std::pair<std::uint64_t, std::uint64_t>> sequence;
  };
  std::vector<Candidate> candidates;
  while (it != fs::directory_iterator()) {
    std::string name = it->path().filename().native();
    if (core::utf8::is_valid(name) && name.ends_with(".db")) {
      const auto st = files::stat_of(it->path());
      auto sequence = backup_sequence(name);
      candidates.push_back({std::move(name),
                            st ? std::optional<struct timespec>(st->st_mtim) : std::nullopt,
                            sequence});
    }
    it.increment(ec);
    if (ec) break;
  }
  if (candidates.empty()) return std::unexpected(std::string("没有可用的备份"));

  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.sequence.has_value() != b.sequence.has_value()) return a.sequence.has_value();
    if (a.sequence && *a.sequence != *b.sequence) return *a.sequence > *b.sequence;
    return a.name < b.name;
  });
  const auto newer_first = [](const Candidate& a, const Candidate& b) {
    if (!a.modified || !b.modified) return a.modified.has_value() && !b.modified.has_value();
    if (a.modified->tv_sec != b.modified->tv_sec) return a.modified->tv_sec > b.modified->tv_sec;
    return a.modified->tv_nsec > b.modified->tv_nsec;
  };
  std::stable_sort(candidates.begin(), candidates.end(), newer_first);
  return folder / candidates.front().name;
}

// Whether a copied backup is a backup of the store: a SQLite database (by its header: SQLite
// takes an empty file for an empty database) that passes a quick check and holds the store's
// own table.
core::sqlite::Result<> check_database(const files::TempFile& file) {
  char header[kSqliteHeader.size()] = {};
  if (::pread(file.fd.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::string_view(header, sizeof header) != kSqliteHeader)
    return std::unexpected(std::string(sqlite3_errstr(SQLITE_NOTADB)));
  const auto opened =
      core::sqlite::open(file.path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!opened) return std::unexpected(opened.error().message);
  const core::sqlite::Connection& db = *opened;
  auto statement = core::sqlite::prepare(db.get(), "PRAGMA quick_check");
  if (!statement) return std::unexpected(std::move(statement.error()));
  const int step = sqlite3_step(statement->get());
  if (step != SQLITE_ROW) return std::unexpected(core::sqlite::message(db.get()));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 0));
  const std::string result = text != nullptr ? text : "";
  if (result != "ok") return std::unexpected(result);
  const auto has_settings = core::sqlite::query_has_row(
      db.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'settings'");
  if (!has_settings) return std::unexpected(std::move(has_settings.error()));
  if (!*has_settings) return std::unexpected(std::string("no such table: settings"));
  return {};
}

// The old store's files, kept under other names while a restored file takes the store's
// place, so that a failed swap can put them back.
class Stash {
 public:
  explicit Stash(fs::path store) : m_store(std::move(store)) {}

  files::Result<> keep() {
    auto reserved = files::create_temp_beside(with_suffix(m_store, ".previous"));
    if (!reserved) return std::unexpected(std::move(reserved.error()));
    m_stash = reserved->path;
    (void)files::remove_if_present(m_stash);
    if (::link(m_store.c_str(), m_stash.c_str()) == 0 ||
        (errno != ENOENT && ::rename(m_store.c_str(), m_stash.c_str()) == 0)) {
      m_has_store = true;
    } else if (errno != ENOENT) {
      return std::unexpected(core::os_error_text(errno));
    }
    for (std::string_view journal : kJournals) {
      if (::rename(with_suffix(m_store, journal).c_str(), with_suffix(m_stash, journal).c_str()) ==
          0) {
        m_moved.emplace_back(journal);
      } else if (errno != ENOENT) {
        const int error = errno;
        put_back();
        return std::unexpected(core::os_error_text(error));
      }
    }
    // Shared memory is rebuilt by the next connection; a stale one only gets in the way.
    (void)files::remove_if_present(with_suffix(m_store, "-shm"));
    return {};
  }

  // Undoes keep(), dropping whatever has been put at the store's place since.
  void put_back() {
    for (std::string_view suffix : {"-wal", "-journal", "-shm"})
      (void)files::remove_if_present(with_suffix(m_store, suffix));
    if (m_has_store)
      (void)::rename(m_stash.c_str(), m_store.c_str());
    else
      (void)files::remove_if_present(m_store);
    for (std::string_view journal : m_moved)
      (void)::rename(with_suffix(m_stash, journal).c_str(), with_suffix(m_store, journal).c_str());
    m_has_store = false;
    m_moved.clear();
  }

  // The swap went through: the old files go.
  void drop() {
    if (m_has_store) (void)files::remove_if_present(m_stash);
    for (std::string_view journal : m_moved)
      (void)files::remove_if_present(with_suffix(m_stash, journal));
    m_has_store = false;
    m_moved.clear();
  }

 private:
  fs::path m_store;
  fs::path m_stash;
  bool m_has_store = false;
  std::vector<std::string_view> m_moved;
};

}  // namespace

Answer db_backup(const DatabaseSlot& slot, std::string app_data_dir) {
  const auto guard = slot.lock();
  if (!guard) return reject_not_open();
  // The slot lock keeps every other command out; the connection is locked too because the copy
  // of the open store asks it for its file.
  const auto connection = guard.handle()->lock();

  const std::int64_t seconds = unix_seconds();
  const fs::path folder(app_data_dir);
  const fs::path backups = folder / "backups";
  std::error_code ec;
  fs::create_directories(backups, ec);
  if (ec) return failure("创建备份目录失败: ", core::os_error_text(ec));

  // Copies that a backup ended before it could finish: no other backup runs meanwhile.
  for (const files::Temporary& leftover : files::temporaries_in(backups)) {
    if (backup_sequence(leftover.made_for)) (void)files::remove_if_present(leftover.path);
  }

  const fs::path source = store_file_in(folder);
  const char* open_file = sqlite3_db_filename(connection.get(), "main");
  const auto source_stat = files::stat_of(source);
  const auto open_stat = open_file != nullptr && *open_file != '\0' ? files::stat_of(open_file)
                                                                    : std::optional<struct stat>();
  const bool is_open_store =
      source_stat && open_stat && files::file_id(*source_stat) == files::file_id(*open_stat);
  // Another folder's store file is copied as it is; the source is opened first so that a
  // missing one leaves nothing behind.
  std::optional<files::Source> plain_source;
  if (!is_open_store) {
    auto opened = files::open_source(source);
    if (!opened) return failure("复制数据库文件失败: ", opened.error());
    plain_source = std::move(*opened);
  }
  auto copy = files::create_temp_beside(backups / backup_name(seconds, 0));
  if (!copy) return failure("复制数据库文件失败: ", copy.error());
  TempCleanup cleanup(copy->path);
  const auto copied = plain_source ? files::copy_contents(*plain_source, *copy)
                                   : backup_open_store(open_file, *source_stat, copy->path);
  copy->fd.reset();
  if (!copied) return failure("复制数据库文件失败: ", copied.error());
  const auto placed = place_backup(copy->path, backups, seconds);
  if (!placed) return failure("复制数据库文件失败: ", placed.error());
  cleanup.keep();

  core::json::Writer out;
  out.begin_object().member("path", placed->native()).end_object();
  return std::move(out).take();
}

Answer db_restore_backup(const DatabaseSlot& slot, std::string app_data_dir,
                         std::optional<std::string> backup_path) {
  auto guard = slot.lock();
  const fs::path folder(app_data_dir);

  fs::path chosen;
  if (backup_path) {
    chosen = *backup_path;
  } else {
    auto newest = newest_backup(folder / "backups");
    if (!newest) return std::unexpected(std::move(newest.error()));
    chosen = std::move(*newest);
  }
  const fs::path store = store_file_in(folder);
  // What an interrupted restore left here goes before this one makes its own copy.
  remove_stale_temporaries(store);

  // The backup is copied beside the store and checked before the store is touched, so a
  // missing or damaged backup leaves the store open and as it was.
  auto source = files::open_source(chosen);
  if (!source) return failure("恢复数据库失败: ", source.error());
  if (const auto current = files::stat_of(store)) {
    // Copying the store onto itself would drop what its journal holds.
    if (files::file_id(*current) == files::file_id(source->st))
      return failure("恢复数据库失败: ", core::os_error_text(EINVAL));
    if (S_ISDIR(current->st_mode)) return failure("恢复数据库失败: ", core::os_error_text(EISDIR));
  }
  auto temp = files::create_temp_beside(store);
  if (!temp) return failure("恢复数据库失败: ", temp.error());
  TempCleanup cleanup(temp->path);
  if (auto copied = files::copy_contents(*source, *temp); !copied)
    return failure("恢复数据库失败: ", copied.error());
  source->fd.reset();
  auto checked = check_database(*temp);
  temp->fd.reset();
  if (!checked) return failure("重新打开数据库失败: ", checked.error());

  // Close the old connection first, so that nothing of it reaches the files swapped below.
  std::optional<std::string> old_path;
  if (guard) old_path = guard.handle()->path();
  guard.reset();
  const auto reopen_old = [&] {
    if (!old_path) return;
    if (auto reopened = open_app_database(*old_path, Leftovers::keep))
      guard.reset(std::move(*reopened));
  };

  Stash stash(store);
  if (auto kept = stash.keep(); !kept) {
    reopen_old();
    return failure("恢复数据库失败: ", kept.error());
  }
  if (auto renamed = files::rename_durably(temp->path, store); !renamed) {
    stash.put_back();
    reopen_old();
    return failure("恢复数据库失败: ", renamed.error());
  }
  cleanup.keep();
  // The old store waits under its other name until the new one opens.
  auto opened = open_app_database(store.native(), Leftovers::keep);
  if (!opened) {
    stash.put_back();
    reopen_old();
    return failure("重新打开数据库失败: ", opened.error());
  }
  guard.reset(std::move(*opened));
  stash.drop();
  return bool_reply(true);
}

}  // namespace velqo::store
