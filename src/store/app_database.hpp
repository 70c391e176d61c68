// Opening the program's own store, and where it lives.
#pragma once

#include <expected>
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

// Opens (creating it and its folders when missing) the store file at `path`: read-write, URI
// file names accepted, extended result codes, a busy timeout of 5 s, extension loading off.
// The error is SQLite's text.
[[nodiscard]] std::expected<std::shared_ptr<Database>, std::string> open_app_database(
    const std::string& path);

// The store file: <data home>/Velqo/Velqo.db, relative to the working folder when the data
// home is unknown, and "velqo.db" when the path is not UTF-8.
[[nodiscard]] std::string app_database_path();

}  // namespace velqo::store
