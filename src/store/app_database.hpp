// Opening the program's own store, and where it lives.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace velqo::store {

// Every open makes sure this table exists; nothing in the program uses it afterwards.
inline constexpr std::string_view kSettingsTable =
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "                key TEXT PRIMARY KEY,\n"
    "                value TEXT NOT NULL\n"
    "            )";

// What an open does with the temporary files that an interrupted backup or restore left beside
// the store file. A restore that reopens the store while it still needs its own keeps them.
enum class Leftovers : std::uint8_t { remove, keep };

// Opens (creating it and its folders when missing) the store file at `path`: read-write, URI
// file names accepted (for a "file:" URI the folders of the file it names are made),
// extended result codes, a busy timeout of 5 s, extension loading off, and no SQL reaching
// another file. The error is SQLite's text.
[[nodiscard]] std::expected<std::shared_ptr<Database>, std::string> open_app_database(
    const std::string& path, Leftovers leftovers = Leftovers::remove);

// Removes the copies that an interrupted restore left beside the store file `store`, and puts
// back an old store file that one had moved aside when nothing took its place.
void remove_stale_temporaries(const std::filesystem::path& store);

// The store file: <data home>/Velqo/Velqo.db, relative to the working folder when the data
// home is unknown, and "velqo.db" when the path is not UTF-8.
[[nodiscard]] std::string app_database_path();

}  // namespace velqo::store
