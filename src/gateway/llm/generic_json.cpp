#include "gateway/llm/generic_json.hpp"

#include <algorithm>
#include <utility>

namespace velqo::gateway::llm {

namespace json = core::json;

json::Value sorted_value(json::Value value) {
  switch (value.kind()) {
    case json::Kind::array:
      for (json::Value& e : value.as_array()) e = sorted_value(std::move(e));
      return value;
    case json::Kind::object: {
      json::Object& members = value.as_object();
      // Stable, so that among equal keys the last one given stays last and is the one kept.
      std::stable_sort(members.begin(), members.end(),
                       [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
      json::Object unique;
      unique.reserve(members.size());
      for (json::Member& m : members) {
        m.value = sorted_value(std::move(m.value));
        if (!unique.empty() && unique.back().key == m.key)
          unique.back().value = std::move(m.value);
        else
          unique.push_back(std::move(m));
      }
      const std::uint32_t end = value.end_offset();
      json::Value out(std::move(unique));
      out.set_end_offset(end);
      return out;
    }
    default:
      return value;
  }
}

}  // namespace velqo::gateway::llm
