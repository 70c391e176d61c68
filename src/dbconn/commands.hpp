// The thirteen db_universal_* commands. Each takes the registry and its typed arguments and
// gives the JSON text of its answer; a database failure is answered inside the record
// ({"success":false,"error":..,"data":null}), never as a rejection.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "dbconn/config.hpp"
#include "dbconn/manager.hpp"

namespace velqo::dbconn {

using core::Answer;
using JsonList = std::vector<core::json::Value>;

// One operation of a transaction: [sql, null | [params...]].
struct QueryOperation {
  std::string sql;
  std::optional<JsonList> params;
};

[[nodiscard]] Answer db_universal_connection_info(UniversalDatabaseManager& m,
                                                  std::optional<std::string> connection_id);
[[nodiscard]] Answer db_universal_list_connections(UniversalDatabaseManager& m);
[[nodiscard]] Answer db_universal_set_default_connection(UniversalDatabaseManager& m,
                                                         std::string connection_id);
[[nodiscard]] Answer db_universal_create_connection(UniversalDatabaseManager& m,
                                                    std::string connection_id,
                                                    DatabaseConfig config);
[[nodiscard]] Answer db_universal_query(UniversalDatabaseManager& m, std::string sql,
                                        std::optional<JsonList> params,
                                        std::optional<std::string> connection_id);
[[nodiscard]] Answer db_universal_execute(UniversalDatabaseManager& m, std::string sql,
                                          std::optional<JsonList> params,
                                          std::optional<std::string> connection_id);
[[nodiscard]] Answer db_universal_transaction(UniversalDatabaseManager& m,
                                              std::vector<QueryOperation> operations,
                                              std::optional<std::string> connection_id);
[[nodiscard]] Answer db_universal_execute_batch(UniversalDatabaseManager& m,
                                                std::vector<std::string> statements,
                                                std::optional<std::string> connection_id);
[[nodiscard]] Answer db_universal_get_tables(UniversalDatabaseManager& m,
                                             std::optional<std::string> connection_id);
[[nodiscard]] Answer db_universal_get_table_schema(UniversalDatabaseManager& m,
                                                   std::string table_name,
                                                   std::optional<std::string> connection_id);
[[nodiscard]] Answer db_universal_close_connection(UniversalDatabaseManager& m,
                                                   std::string connection_id);
[[nodiscard]] Answer db_universal_close_all_connections(UniversalDatabaseManager& m);
[[nodiscard]] Answer db_universal_test_connection(UniversalDatabaseManager& m,
                                                  std::string connection_id);

}  // namespace velqo::dbconn

namespace velqo::core::json {

// Read from an array of exactly two elements, as the page sends it.
template <>
struct Decoder<dbconn::QueryOperation> {
  static std::string expecting() { return "tuple struct QueryOperation"; }
  static ReadResult<dbconn::QueryOperation> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, expecting()));
    Array expanded;
    if (v.kind() == Kind::bytes) expanded = v.expanded_array();
    const Array& elements = v.kind() == Kind::bytes ? expanded : v.as_array();
    if (elements.size() < 2)
      return std::unexpected(invalid_length(elements.size(), expecting() + " with 2 elements", v));
    dbconn::QueryOperation out;
    auto sql = Decoder<std::string>::read(elements[0]);
    if (!sql) return std::unexpected(std::move(sql.error()));
    out.sql = std::move(*sql);
    auto params = Decoder<std::optional<dbconn::JsonList>>::read(elements[1]);
    if (!params) return std::unexpected(std::move(params.error()));
    out.params = std::move(*params);
    if (elements.size() > 2)
      return std::unexpected(invalid_length(elements.size(), "fewer elements in array", v));
    return out;
  }
};

}  // namespace velqo::core::json
