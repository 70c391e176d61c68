// The one reader that turns JSON values into typed C++ values and records. Every subsystem
// declares its records here (a Record<T> specialisation) and gets the same rejection texts:
//
//   invalid type: string "x", expected u16        a value of the wrong JSON type
//   invalid value: integer `70000`, expected u16  a number outside the type's range
//   missing field `host`                           a required member absent
//   duplicate field `exit`                         a member given twice (records that refuse it)
//   invalid length 3, expected struct X with 4 elements / fewer elements in array
//   unknown variant `Sqlite`, expected one of `sqlite`, `mysql`, `postgresql`
//
// A record declares whether a key given twice is refused or keeps its last value, and whether
// its members are checked in the order of the text or in ascending byte order of their keys.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace velqo::core::json {

struct ReadError {
  std::string message;
  std::uint32_t offset = 0;  // end offset of the offending value in its source text
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// Decoder<T> reads one T. Specialise it for new leaf types; records use Record<T> below.
// Each decoder has `static ReadResult<T> read(const Value&)` and `static std::string expecting()`;
// it may have `static T when_missing()`, the value of a record member that is absent.
template <class T, class = void>
struct Decoder;

template <class T>
[[nodiscard]] ReadResult<T> read(const Value& v) {
  return Decoder<T>::read(v);
}

// ---- building blocks for error texts -------------------------------------------------------

[[nodiscard]] ReadError invalid_type(const Value& v, std::string_view expected);
[[nodiscard]] ReadError invalid_value(const Value& v, std::string_view expected);
[[nodiscard]] ReadError invalid_length(std::size_t len, std::string_view expected, const Value& at);
[[nodiscard]] ReadError missing_field(std::string_view key, const Value& at);
[[nodiscard]] ReadError duplicate_field(std::string_view key, const Value& at);
// "unknown variant `x`, expected one of `a`, `b`" (with the short forms for one or two names).
[[nodiscard]] ReadError unknown_variant(std::string_view given, const std::string_view* names,
                                        std::size_t count, const Value& at);

// ---- leaf types ------------------------------------------------------------------------------

template <>
struct Decoder<std::string> {
  static std::string expecting() { return "a string"; }
  static ReadResult<std::string> read(const Value& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, expecting()));
    return v.as_string();
  }
};

template <>
struct Decoder<bool> {
  static std::string expecting() { return "a boolean"; }
  static ReadResult<bool> read(const Value& v) {
    if (!v.is_bool()) return std::unexpected(invalid_type(v, expecting()));
    return v.as_bool();
  }
};

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Decoder<I> {
  static std::string expecting() { return std::string(integer_name<I>()); }
  static ReadResult<I> read(const Value& v) {
    using L = std::numeric_limits<I>;
    switch (v.kind()) {
      case Kind::unsigned_int:
        if (v.as_unsigned() > static_cast<std::uint64_t>(L::max()))
          return std::unexpected(invalid_value(v, expecting()));
        return static_cast<I>(v.as_unsigned());
      case Kind::signed_int:
        if constexpr (std::is_unsigned_v<I>) {
          return std::unexpected(invalid_value(v, expecting()));
        } else {
          if (v.as_signed() < static_cast<std::int64_t>(L::min()))
            return std::unexpected(invalid_value(v, expecting()));
          return static_cast<I>(v.as_signed());
        }
      default:
        return std::unexpected(invalid_type(v, expecting()));
    }
  }
};

// Any JSON number, held at 32-bit precision.
template <>
struct Decoder<float> {
  static std::string expecting() { return "f32"; }
  static ReadResult<float> read(const Value& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, expecting()));
    const double d = v.as_double();
    // Numbers beyond the float range round to an infinity, as the hardware conversion would;
    // the cast itself is undefined for them.
    if (std::fabs(d) >= 0x1.ffffffp127) return d > 0 ? HUGE_VALF : -HUGE_VALF;
    return static_cast<float>(d);
  }
};

template <>
struct Decoder<double> {
  static std::string expecting() { return "f64"; }
  static ReadResult<double> read(const Value& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, expecting()));
    return v.as_double();
  }
};

// Any JSON value, copied. A record member of this type that is absent reads as null.
template <>
struct Decoder<Value> {
  static std::string expecting() { return "any valid JSON value"; }
  static ReadResult<Value> read(const Value& v) { return v; }
  static Value when_missing() { return Value{}; }
};

// Absent and null both mean "no value"; anything else must read as T.
template <class T>
struct Decoder<std::optional<T>> {
  static std::string expecting() { return Decoder<T>::expecting(); }
  static ReadResult<std::optional<T>> read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Decoder<T>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>{std::move(*r)};
  }
  static std::optional<T> when_missing() { return std::nullopt; }
};

template <class T>
struct Decoder<std::vector<T>> {
  static std::string expecting() { return "a sequence"; }
  static ReadResult<std::vector<T>> read(const Value& v) {
    std::vector<T> out;
    if (v.kind() == Kind::bytes) {
      const Bytes& bytes = v.as_bytes();
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        return bytes;
      } else {
        out.reserve(bytes.size());
        for (std::uint8_t b : bytes) {
          Value element(b);
          element.set_end_offset(v.end_offset());
          auto r = Decoder<T>::read(element);
          if (!r) return std::unexpected(std::move(r.error()));
          out.push_back(std::move(*r));
        }
        return out;
      }
    }
    if (v.kind() != Kind::array) return std::unexpected(invalid_type(v, expecting()));
    out.reserve(v.as_array().size());
    for (const Value& element : v.as_array()) {
      auto r = Decoder<T>::read(element);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// A map of text keys; a key given twice keeps its last value.
template <class T>
struct Decoder<std::map<std::string, T>> {
  static std::string expecting() { return "a map"; }
  static ReadResult<std::map<std::string, T>> read(const Value& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, expecting()));
    std::map<std::string, T> out;
    for (const Member& m : v.as_object()) {
      auto r = Decoder<T>::read(m.value);
      if (!r) return std::unexpected(std::move(r.error()));
      out.insert_or_assign(m.key, std::move(*r));
    }
    return out;
  }
};

// ---- enumerations of unit variants -----------------------------------------------------------
//
// template <> struct EnumNames<DatabaseType> {
//   static constexpr std::array<std::pair<std::string_view, DatabaseType>, 3> variants{{
//       {"sqlite", DatabaseType::Sqlite}, {"mysql", DatabaseType::Mysql}, ...}};
// };
//
// Read from a string equal to a variant's name, or from an object with exactly one member whose
// key is a variant's name and whose value is null.
template <class E>
struct EnumNames;

template <class E>
requires(std::is_enum_v<E>&& requires { EnumNames<E>::variants; }) struct Decoder<E> {
  static std::string expecting() { return "string or map"; }

  static ReadResult<E> by_name(std::string_view name, const Value& at) {
    constexpr auto& variants = EnumNames<E>::variants;
    for (const auto& [text, value] : variants)
      if (text == name) return value;
    std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(variants)>>>
        names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = variants[i].first;
    return std::unexpected(unknown_variant(name, names.data(), names.size(), at));
  }

  static ReadResult<E> read(const Value& v) {
    if (v.is_string()) return by_name(v.as_string(), v);
    if (v.is_object()) {
      if (v.as_object().size() != 1)
        return std::unexpected(invalid_value(v, "map with a single key"));
      const Member& m = v.as_object().front();
      auto e = by_name(m.key, v);
      if (!e) return e;
      if (!m.value.is_null()) return std::unexpected(invalid_type(m.value, "unit"));
      return e;
    }
    return std::unexpected(invalid_type(v, expecting()));
  }
};

// Write the name of a variant (for answers that echo an enumeration).
template <class E>
[[nodiscard]] constexpr std::string_view enum_name(E e) {
  for (const auto& [text, value] : EnumNames<E>::variants)
    if (value == e) return text;
  return {};
}

// ---- records ---------------------------------------------------------------------------------

enum class Duplicates : std::uint8_t {
  refuse,  // a key given twice fails with "duplicate field `k`"
  last,    // a key given twice keeps its last value
};

enum class KeyOrder : std::uint8_t {
  text,    // members are checked in the order they appear in the text
  sorted,  // members are checked in ascending byte order of their keys
};

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  using type = M;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member};
}

// Specialise for each record:
//
// template <> struct Record<I18nData> {
//   static constexpr std::string_view name = "I18nData";
//   static constexpr Duplicates duplicates = Duplicates::refuse;
//   static constexpr KeyOrder order = KeyOrder::text;
//   static constexpr auto fields = std::make_tuple(field("exit", &I18nData::exit), ...);
// };
//
// Members whose type is std::optional (or json::Value) may be absent; the others are required
// and missing ones are reported in field order after all present members have been read. A
// record may be given as an object, or as an array holding its members in field order.
template <class T>
struct Record;

namespace detail {

template <class T>
concept HasRecord = requires {
  Record<T>::fields;
};

template <class D>
concept HasWhenMissing = requires {
  D::when_missing();
};

template <class T>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

template <class T>
constexpr std::array<std::string_view, field_count<T>> field_keys() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, field_count<T>>{f.key...}; },
      Record<T>::fields);
}

// Calls fn(field) for the field with this index.
template <class T, class Fn, std::size_t... I>
void visit_field(std::size_t index, Fn&& fn, std::index_sequence<I...>) {
  ((index == I ? (void)fn(std::get<I>(Record<T>::fields)) : (void)0), ...);
}

template <class T, class Fn>
void visit_field(std::size_t index, Fn&& fn) {
  visit_field<T>(index, std::forward<Fn>(fn), std::make_index_sequence<field_count<T>>{});
}

template <class T>
std::string struct_expecting() {
  return "struct " + std::string(Record<T>::name);
}

template <class T>
ReadResult<T> read_record_object(const Value& v) {
  constexpr std::size_t n = field_count<T>;
  constexpr auto keys = field_keys<T>();
  const Object& members = v.as_object();

  // The members that name a field, in the order in which they are checked. Where a key given
  // twice keeps its last value, it counts once, at the place of its first occurrence and with
  // its last value, as in an object that has already been parsed.
  struct Hit {
    std::size_t field;
    const Member* member;
  };
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::array<std::size_t, n> hit_of_field{};
  hit_of_field.fill(none);
  std::vector<Hit> hits;
  hits.reserve(std::min(members.size(), n));
  for (const Member& m : members) {
    for (std::size_t i = 0; i < n; ++i) {
      if (keys[i] != m.key) continue;
      if constexpr (Record<T>::duplicates == Duplicates::last) {
        if (hit_of_field[i] != none) {
          hits[hit_of_field[i]].member = &m;
          break;
        }
      }
      hit_of_field[i] = hits.size();
      hits.push_back({i, &m});
      break;
    }
  }
  if constexpr (Record<T>::order == KeyOrder::sorted) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.member->key < b.member->key; });
  }

  T out{};
  std::array<bool, n> seen{};
  for (const Hit& hit : hits) {
    if (seen[hit.field])
      return std::unexpected(duplicate_field(keys[hit.field], hit.member->value));
    seen[hit.field] = true;
    std::optional<ReadError> error;
    visit_field<T>(hit.field, [&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::type;
      auto r = Decoder<M>::read(hit.member->value);
      if (!r)
        error = std::move(r.error());
      else
        out.*(f.member) = std::move(*r);
    });
    if (error) return std::unexpected(std::move(*error));
  }

  for (std::size_t i = 0; i < n; ++i) {
    if (seen[i]) continue;
    std::optional<ReadError> error;
    visit_field<T>(i, [&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::type;
      if constexpr (HasWhenMissing<Decoder<M>>)
        out.*(f.member) = Decoder<M>::when_missing();
      else
        error = missing_field(f.key, v);
    });
    if (error) return std::unexpected(std::move(*error));
  }
  return out;
}

template <class T>
ReadResult<T> read_record_array(const Value& v) {
  constexpr std::size_t n = field_count<T>;
  // A bytes array is read in place: expanding it would copy a whole payload only to refuse it.
  const bool compact = v.kind() == Kind::bytes;
  const std::size_t size = v.array_size();
  T out{};
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= size)
      return std::unexpected(invalid_length(
          size, struct_expecting<T>() + " with " + std::to_string(n) + " elements", v));
    Value byte;
    if (compact) {
      byte = Value(v.as_bytes()[i]);
      byte.set_end_offset(v.end_offset());
    }
    const Value& element = compact ? byte : v.as_array()[i];
    std::optional<ReadError> error;
    visit_field<T>(i, [&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::type;
      auto r = Decoder<M>::read(element);
      if (!r)
        error = std::move(r.error());
      else
        out.*(f.member) = std::move(*r);
    });
    if (error) return std::unexpected(std::move(*error));
  }
  if (size > n) return std::unexpected(invalid_length(size, "fewer elements in array", v));
  return out;
}

}  // namespace detail

template <class T>
requires detail::HasRecord<T>
struct Decoder<T> {
  static std::string expecting() { return detail::struct_expecting<T>(); }
  static ReadResult<T> read(const Value& v) {
    if (v.is_object()) return detail::read_record_object<T>(v);
    if (v.is_array()) return detail::read_record_array<T>(v);
    return std::unexpected(invalid_type(v, expecting()));
  }
};

// ---- whole texts -----------------------------------------------------------------------------

// The reader's refusal with the place of the fault in the text the value was parsed from:
// "missing field `model_config` at line 1 column 17".
[[nodiscard]] std::string describe_read_error(std::string_view text, const ReadError& error);

// Reads a value parsed from `text` as T; a refusal is described with its place in the text.
template <class T>
[[nodiscard]] std::expected<T, std::string> read_parsed(std::string_view text, const Value& value) {
  auto record = read<T>(value);
  if (!record) return std::unexpected(describe_read_error(text, record.error()));
  return std::move(*record);
}

// Parses a whole body text and reads it as T: the parser's or the reader's description of the
// fault, with its place, on failure.
template <class T>
[[nodiscard]] std::expected<T, std::string> read_json_body(std::string_view text) {
  auto document = parse(text);
  if (!document) return std::unexpected(document.error().describe());
  return read_parsed<T>(text, *document);
}

}  // namespace velqo::core::json
