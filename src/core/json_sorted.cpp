#include "core/json_sorted.hpp"

#include <algorithm>
#include <utility>

namespace velqo::core::json {

Value sorted_value(Value value) {
  switch (value.kind()) {
    case Kind::array:
      for (Value& e : value.as_array()) e = sorted_value(std::move(e));
      return value;
    case Kind::object: {
      Object& members = value.as_object();
      // Stable, so that among equal keys the last one given stays last and is the one kept.
      std::stable_sort(members.begin(), members.end(),
                       [](const Member& a, const Member& b) { return a.key < b.key; });
      Object unique;
      unique.reserve(members.size());
      for (Member& m : members) {
        m.value = sorted_value(std::move(m.value));
        if (!unique.empty() && unique.back().key == m.key)
          unique.back().value = std::move(m.value);
        else
          unique.push_back(std::move(m));
      }
      const std::uint32_t end = value.end_offset();
      Value out(std::move(unique));
      out.set_end_offset(end);
      return out;
    }
    default:
      return value;
  }
}

}  // namespace velqo::core::json
