// What the three engines share: one statement with its parameters, and the run of a sequence of
// them on one connection (a single statement is a sequence of one).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "dbconn/result.hpp"

namespace velqo::dbconn {

using core::Result;

struct Statement {
  std::string_view sql;
  std::span<const core::json::Value> params;
};

// The results in statement order, or the failure of the first statement that failed (the ones
// after it are not run).
using Results = Result<std::vector<QueryResult>>;

}  // namespace velqo::dbconn
