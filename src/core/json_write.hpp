// Streaming JSON writer for answers. Members come out in the order they are written, so a
// record's member order is simply the order of its write calls; code that needs sorted keys
// writes them sorted (or uses nlohmann::json and core/json_dump.hpp). Text that is not valid UTF-8
// (a file name, say) never fails: each invalid byte becomes U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

namespace velqo::core::json {

class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);

  Writer& null();
  Writer& value(bool b);
  Writer& value(double d);  // non-finite numbers are written as null
  Writer& value(std::string_view s);
  Writer& value(const std::string& s) { return value(std::string_view(s)); }
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(const Value& v);
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Writer& value(I i) {
    if constexpr (std::is_signed_v<I>)
      return signed_number(static_cast<std::int64_t>(i));
    else
      return unsigned_number(static_cast<std::uint64_t>(i));
  }
  template <class T>
  Writer& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  template <class T>
  Writer& value(const std::vector<T>& list) {
    begin_array();
    for (const auto& e : list) value(e);
    return end_array();
  }
  // Already serialised JSON, inserted as one value.
  Writer& raw(std::string_view json);

  // key(k) then value(v).
  template <class T>
  Writer& member(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }
  // Leaves the member out when the value is absent.
  template <class T>
  Writer& member_if(std::string_view k, const std::optional<T>& v) {
    if (v) member(k, *v);
    return *this;
  }

  // Opens a result record: "success", then "error" when there is one. What follows ("data"
  // and the like) is the caller's to write before it closes the object.
  Writer& begin_result(bool success, std::optional<std::string_view> error = std::nullopt);

  [[nodiscard]] const std::string& str() const { return m_out; }
  [[nodiscard]] std::string take() && { return std::move(m_out); }

 private:
  Writer& signed_number(std::int64_t i);
  Writer& unsigned_number(std::uint64_t u);
  void before_value();

  std::string m_out;
  // One entry per open container: true once it holds an element.
  std::vector<bool> m_nonempty;
  bool m_after_key = false;
};

// Appends s as a JSON string literal (quotes included), replacing invalid UTF-8 with U+FFFD.
void append_string(std::string& out, std::string_view s);
[[nodiscard]] std::string quote(std::string_view s);

// A whole result record: {"success":true} without an error, {"success":false,"error":...}
// with one.
[[nodiscard]] std::string result_record(std::optional<std::string_view> error = std::nullopt);

// Compact text of a value.
[[nodiscard]] std::string to_string(const Value& v);

}  // namespace velqo::core::json
