#include "dbconn/result.hpp"

#include <utility>

#include "core/debug_text.hpp"
#include "core/utf8.hpp"

namespace velqo::dbconn {
namespace {

// Each distinct column name once, in order of first appearance, with the position of its last
// column (whose value the row carries).
std::vector<std::pair<std::string_view, std::size_t>> distinct_columns(const QueryResult& r) {
  std::vector<std::pair<std::string_view, std::size_t>> out;
  out.reserve(r.columns.size());
  for (std::size_t i = 0; i < r.columns.size(); ++i) {
    bool seen = false;
    for (auto& [name, index] : out) {
      if (name == r.columns[i]) {
        index = i;
        seen = true;
        break;
      }
    }
    if (!seen) out.emplace_back(r.columns[i], i);
  }
  return out;
}

std::string debug_value(const core::json::Value& v) {
  return v.is_string() ? core::debug_quoted(v.as_string()) : core::json::to_string(v);
}

std::string debug_count(const std::optional<std::uint64_t>& n) {
  return n ? "Some(" + std::to_string(*n) + ")" : std::string("None");
}

}  // namespace

const core::json::Value* QueryResult::find(std::size_t row, std::string_view name) const {
  for (std::size_t i = columns.size(); i-- > 0;)
    if (columns[i] == name) return &rows[row][i];
  return nullptr;
}

void write_rows(core::json::Writer& w, const QueryResult& result) {
  const auto columns = distinct_columns(result);
  w.begin_array();
  for (const auto& row : result.rows) {
    w.begin_object();
    for (const auto& [name, index] : columns) w.key(name).value(row[index]);
    w.end_object();
  }
  w.end_array();
}

void write_result(core::json::Writer& w, const QueryResult& result) {
  w.begin_object().key("rows");
  write_rows(w, result);
  w.member("affectedRows", result.affected_rows).member("insertId", result.insert_id).end_object();
}

std::string debug_text(const QueryResult& result) {
  const auto columns = distinct_columns(result);
  std::string out = "QueryResult { rows: [";
  for (std::size_t r = 0; r < result.rows.size(); ++r) {
    if (r > 0) out += ", ";
    out += '{';
    bool first = true;
    for (const auto& [name, index] : columns) {
      out += first ? "" : ", ";
      first = false;
      out += core::debug_quoted(name) + ": " + debug_value(result.rows[r][index]);
    }
    out += '}';
  }
  out += "], affected_rows: " + debug_count(result.affected_rows) +
         ", insert_id: " + debug_count(result.insert_id) + " }";
  return out;
}

QueryResult statement_result(std::optional<std::uint64_t> affected,
                             std::optional<std::uint64_t> insert_id) {
  QueryResult r;
  r.affected_rows = affected;
  r.insert_id = insert_id;
  return r;
}

bool reads_as_select(std::string_view sql) {
  constexpr std::string_view word = "SELECT";
  std::size_t i = 0;
  while (i < sql.size()) {
    std::size_t next = i;
    const auto c = core::utf8::next_code_point(sql, next);
    if (!c || !core::utf8::is_white_space(*c)) break;
    i = next;
  }
  for (const char want : word) {
    if (i >= sql.size()) return false;
    const auto c = core::utf8::next_code_point(sql, i);
    if (!c) return false;
    char32_t upper = *c;
    if (upper >= U'a' && upper <= U'z') upper -= U'a' - U'A';
    if (upper == U'\u017F') upper = U'S';  // LATIN SMALL LETTER LONG S upper-cases to S
    // T WITH DIAERESIS upper-cases to T and a combining mark, which begins with T.
    if (upper == U'\u1E97') upper = U'T';
    if (upper != static_cast<char32_t>(want)) return false;
  }
  return true;
}

}  // namespace velqo::dbconn
