// How the page's JSON values become SQL values, and how result values become JSON.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace velqo::store {

// One SQL value per JSON value, by JSON type: null, booleans as 1 and 0, integers that fit 64
// signed bits as INTEGER, other numbers as REAL, strings as TEXT, arrays as a BLOB of the
// non-negative integers' low bytes (other elements skipped), objects as TEXT holding compact
// JSON with the members in ascending order of their names.
[[nodiscard]] std::vector<core::sqlite::SqlValue> json_params_to_sql_values(
    std::vector<core::json::Value> params);

// Compact JSON of a value with every object's members sorted by name, a name given twice
// keeping its last value.
[[nodiscard]] std::string sorted_json_text(const core::json::Value& value);

// Appends column `index` of the statement's current row as JSON: NULL and infinite REALs as
// null, INTEGER exactly, REAL as the JSON writer writes numbers, TEXT as a string (bytes that
// are not UTF-8 become U+FFFD), BLOB as an array of byte values.
void append_column(std::string& out, sqlite3_stmt* statement, int index);

// Appends an integer in decimal.
void append_integer(std::string& out, std::int64_t value);

}  // namespace velqo::store
