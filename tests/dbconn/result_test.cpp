// Which texts read as a SELECT, the test that words a failure as a query's or a statement's.
#include <gtest/gtest.h>

#include "dbconn/result.hpp"

namespace velqo::dbconn::test {
namespace {

TEST(DbconnResult, ReadsAsSelectAfterWhiteSpaceAndFullUpperCasing) {
  struct Case {
    const char* sql;
    bool select;
  };
  const Case cases[] = {
      {"select 1", true},
      {" \t\r\nSELECT 1", true},
      {"\u00a0\u0085\u3000Select 1", true},
      {"selection", true},
      {"\u017felect 1", true},    // long s upper-cases to S
      {"selec\u1e97 1", true},    // t with diaeresis upper-cases to T and a combining mark
      {"\u00dfelect 1", false},   // sharp s upper-cases to SS
      {"\u200bselect 1", false},  // a zero-width space is not white space
      {"with x as (select 1) select * from x", false},
      {"(select 1)", false},
      {"-- c\nselect 1", false},
      {"show tables", false},
      {"selec", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(reads_as_select(c.sql), c.select) << c.sql;
}

}  // namespace
}  // namespace velqo::dbconn::test
