// Drives the db_universal_* commands through the real dispatcher and the headless shell, with
// answers read back as JSON.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_fixture.hpp"

namespace velqo::dbconn::test {

using Json = nlohmann::ordered_json;

class DbconnFixture : public velqo::test::AppFixture {
 protected:
  platform::CallAnswer call(std::string command, std::string_view args = "{}") {
    auto answer = shell.call(std::move(command), args);
    return answer_of(answer, std::chrono::seconds(60));
  }
  platform::CallAnswer call(std::string command, const Json& args) {
    return call(std::move(command), std::string_view(args.dump()));
  }

  // The answer record of a resolved call.
  Json record(std::string command, const Json& args = Json::object()) {
    const auto answer = call(std::move(command), args);
    EXPECT_TRUE(is_resolved(answer)) << answer;
    return Json::parse(answer.json);
  }
  // The data of a successful answer.
  Json data(std::string command, const Json& args = Json::object()) {
    Json r = record(command, args);
    EXPECT_EQ(r.value("success", false), true) << command << " " << args.dump() << ": " << r;
    return r.contains("data") ? r["data"] : Json();
  }
  // The error text of a failed answer.
  std::string error(std::string command, const Json& args = Json::object()) {
    Json r = record(command, args);
    EXPECT_EQ(r.value("success", true), false) << r;
    EXPECT_TRUE(r.contains("data") && r["data"].is_null()) << r;
    return r.value("error", std::string());
  }

  // The rows of a query on a connection.
  Json rows(const std::string& id, const std::string& sql, const Json& params = Json()) {
    Json args = {{"connectionId", id}, {"sql", sql}};
    if (!params.is_null()) args["params"] = params;
    return data("db_universal_query", args)["rows"];
  }

  void create(const std::string& id, const Json& config) {
    const Json r = record("db_universal_create_connection",
                          {{"connectionId", id}, {"connectionConfig", config}});
    ASSERT_EQ(r, Json::parse(R"({"success":true,"data":null})")) << r;
  }
};

}  // namespace velqo::dbconn::test
