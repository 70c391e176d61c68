#include "gateway/llm/generic_json.hpp"

#include <algorithm>
#include <utility>

#include "core/json_utf8.hpp"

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

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  std::string out;
  out.reserve(bytes.size());
  while (p < end) {
    const auto* run = p;
    while (p < end && *p < 0x80) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    const json::detail::Utf8Step step = json::detail::utf8_step(p, end);
    if (step.valid)
      out.append(reinterpret_cast<const char*>(p), step.length);
    else
      out.append(replacement);
    p += step.length;
  }
  return out;
}

}  // namespace velqo::gateway::llm
