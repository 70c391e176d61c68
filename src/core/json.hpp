// The JSON document model used for everything the program reads: IPC payloads, request
// bodies, records. Unlike general-purpose JSON libraries it keeps every member of an object
// in text order, duplicates included, because several records must refuse a key given twice
// while others keep its last value. Arrays made only of integers 0..255 are stored as bytes,
// so that binary payloads (files, archives) never become one node per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velqo::core::json {

class Value;
struct Member;

using Array = std::vector<Value>;
using Object = std::vector<Member>;
using Bytes = std::vector<std::uint8_t>;

enum class Kind : std::uint8_t {
  null,
  boolean,
  signed_int,    // a negative integer that fits 64 bits
  unsigned_int,  // a non-negative integer that fits 64 bits
  floating,      // any other number, including whole numbers written with a fraction or exponent
  string,
  array,
  object,
  bytes,  // an array whose elements are all integers 0..255
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) noexcept {}
  explicit Value(bool b) noexcept : m_data(b) {}
  explicit Value(double d) noexcept : m_data(d) {}
  explicit Value(std::string s) noexcept : m_data(std::move(s)) {}
  explicit Value(std::string_view s) : m_data(std::string(s)) {}
  explicit Value(const char* s) : m_data(std::string(s)) {}
  explicit Value(Array a) noexcept : m_data(std::move(a)) {}
  explicit Value(Object o) noexcept : m_data(std::move(o)) {}
  explicit Value(Bytes b) noexcept : m_data(std::move(b)) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) explicit Value(I i) noexcept {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        m_data = static_cast<std::int64_t>(i);
        return;
      }
    }
    m_data = static_cast<std::uint64_t>(i);
  }

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(m_data.index()); }
  [[nodiscard]] bool is_null() const { return kind() == Kind::null; }
  [[nodiscard]] bool is_bool() const { return kind() == Kind::boolean; }
  [[nodiscard]] bool is_string() const { return kind() == Kind::string; }
  [[nodiscard]] bool is_object() const { return kind() == Kind::object; }
  // Arrays in either representation.
  [[nodiscard]] bool is_array() const { return kind() == Kind::array || kind() == Kind::bytes; }
  [[nodiscard]] bool is_number() const {
    return kind() == Kind::signed_int || kind() == Kind::unsigned_int || kind() == Kind::floating;
  }

  // Unchecked accessors: call only after checking kind().
  [[nodiscard]] bool as_bool() const { return std::get<bool>(m_data); }
  [[nodiscard]] std::int64_t as_signed() const { return std::get<std::int64_t>(m_data); }
  [[nodiscard]] std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(m_data); }
  [[nodiscard]] double as_double() const;  // any number kind
  [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(m_data); }
  [[nodiscard]] std::string& as_string() { return std::get<std::string>(m_data); }
  [[nodiscard]] const Array& as_array() const { return std::get<Array>(m_data); }
  [[nodiscard]] Array& as_array() { return std::get<Array>(m_data); }
  [[nodiscard]] const Object& as_object() const { return std::get<Object>(m_data); }
  [[nodiscard]] Object& as_object() { return std::get<Object>(m_data); }
  [[nodiscard]] const Bytes& as_bytes() const { return std::get<Bytes>(m_data); }
  [[nodiscard]] Bytes& as_bytes() { return std::get<Bytes>(m_data); }

  // Number of elements of an array in either representation; 0 for anything else.
  [[nodiscard]] std::size_t array_size() const;
  // The last member with this exact key, or nullptr (also when this is not an object).
  [[nodiscard]] const Value* find(std::string_view key) const;
  // A bytes array as an ordinary array of numbers (for code that walks any array).
  [[nodiscard]] Array expanded_array() const;

  // Offset just past the value in the text it was parsed from (0 when built in code); used
  // to point at the offending value in error messages.
  [[nodiscard]] std::uint32_t end_offset() const { return m_end; }
  void set_end_offset(std::uint32_t end) { m_end = end; }

  // Structural equality; a bytes array equals the same numbers as an ordinary array.
  friend bool operator==(const Value& a, const Value& b);

 private:
  // The order of alternatives matches Kind.
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object, Bytes>
      m_data{nullptr};
  std::uint32_t m_end = 0;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

struct ParseError {
  std::string message;  // e.g. "expected `,` or `}`"
  std::size_t line = 1;
  std::size_t column = 0;
  std::size_t offset = 0;
  // "<message> at line L column C"
  [[nodiscard]] std::string describe() const;
};

// Strict RFC 8259 parsing of one JSON text (surrounding whitespace allowed). Strings must be
// valid UTF-8; nesting deeper than 128 levels is refused.
[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view text);

// Line and column (1-based line, column counted in bytes as a text editor on a UTF-8 file
// would show the position of the last byte read) of a byte offset in a text.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};
[[nodiscard]] TextPosition position_of(std::string_view text, std::size_t offset);

// How a value is named in "invalid type: ..." and "invalid value: ..." messages:
// null, boolean `true`, integer `5`, floating point `1.5`, string "abc", sequence, map.
[[nodiscard]] std::string describe_unexpected(const Value& v);

}  // namespace velqo::core::json
