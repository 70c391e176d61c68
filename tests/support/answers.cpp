#include "support/answers.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>

#include "core/json_write.hpp"

namespace velqo::platform {

std::ostream& operator<<(std::ostream& out, const CallAnswer& answer) {
  return out << (answer.outcome == Outcome::resolve ? "resolved " : "rejected ") << answer.json;
}

}  // namespace velqo::platform

namespace velqo::test {

platform::CallAnswer Answers::resolved(std::string json) {
  return {platform::Outcome::resolve, std::move(json)};
}

platform::CallAnswer Answers::rejected(std::string_view text) {
  return {platform::Outcome::reject, core::json::quote(text)};
}

platform::CallAnswer Answers::answer_of(std::future<platform::CallAnswer>& pending,
                                        std::chrono::seconds within) {
  if (pending.wait_for(within) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within " << within.count() << " s";
    return {};
  }
  return pending.get();
}

}  // namespace velqo::test
