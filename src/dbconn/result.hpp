// The outcome of one SQL text on a connection, its JSON forms and its debug form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_write.hpp"

namespace velqo::dbconn {

// The rows keep their columns by position; a row is written as an object in which a later column
// of the same name replaces an earlier one.
struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<core::json::Value>> rows;  // one value per column
  std::optional<std::uint64_t> affected_rows;
  std::optional<std::uint64_t> insert_id;

  // The value of the last column named `name` in row `row`, or nullptr.
  [[nodiscard]] const core::json::Value* find(std::size_t row, std::string_view name) const;
};

// [{"a":1}, ...]
void write_rows(core::json::Writer& w, const QueryResult& result);
// {"rows":[...],"affectedRows":n|null,"insertId":n|null}
void write_result(core::json::Writer& w, const QueryResult& result);

// QueryResult { rows: [{"a": 1}], affected_rows: None, insert_id: None }
[[nodiscard]] std::string debug_text(const QueryResult& result);

// A statement that gave no row set: rows empty, the counts as the engine reports them.
[[nodiscard]] QueryResult statement_result(std::optional<std::uint64_t> affected,
                                           std::optional<std::uint64_t> insert_id);

// Whether the text, once its surrounding white space is gone and it is upper-cased, begins with
// SELECT: the engines' failures are worded as a query's or a statement's by it.
[[nodiscard]] bool reads_as_select(std::string_view sql);

}  // namespace velqo::dbconn
