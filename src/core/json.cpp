#include "core/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <system_error>
#include <type_traits>

#include "core/json_write.hpp"
#include "core/utf8.hpp"

namespace velqo::core::json {

// ---- Value ---------------------------------------------------------------------------------

double Value::as_double() const {
  switch (kind()) {
    case Kind::signed_int:
      return static_cast<double>(as_signed());
    case Kind::unsigned_int:
      return static_cast<double>(as_unsigned());
    default:
      return std::get<double>(m_data);
  }
}

std::size_t Value::array_size() const {
  switch (kind()) {
    case Kind::array:
      return as_array().size();
    case Kind::bytes:
      return as_bytes().size();
    default:
      return 0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

Array Value::expanded_array() const {
  if (kind() == Kind::array) return as_array();
  Array out;
  if (kind() != Kind::bytes) return out;
  out.reserve(as_bytes().size());
  for (std::uint8_t b : as_bytes()) {
    // The elements have no offsets of their own; errors point at the whole array.
    Value& element = out.emplace_back(b);
    element.set_end_offset(m_end);
  }
  return out;
}

namespace {

bool bytes_equal_array(const Bytes& bytes, const Array& array) {
  if (bytes.size() != array.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const Value& e = array[i];
    if (e.kind() != Kind::unsigned_int || e.as_unsigned() != bytes[i]) return false;
  }
  return true;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  const Kind ka = a.kind();
  const Kind kb = b.kind();
  if (ka == Kind::bytes && kb == Kind::array) return bytes_equal_array(a.as_bytes(), b.as_array());
  if (ka == Kind::array && kb == Kind::bytes) return bytes_equal_array(b.as_bytes(), a.as_array());
  return a.m_data == b.m_data;
}

std::string ParseError::describe() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

TextPosition position_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const char* begin = text.data();
  const char* at = begin + offset;
  TextPosition pos;
  const char* line_start = begin;
  for (const char* p = begin; p < at;) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(at - p));
    if (nl == nullptr) break;
    ++pos.line;
    p = static_cast<const char*>(nl) + 1;
    line_start = p;
  }
  pos.column = static_cast<std::size_t>(at - line_start);
  return pos;
}

std::string describe_unexpected(const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::signed_int:
    case Kind::unsigned_int:
      return "integer `" + to_string(v) + "`";
    case Kind::floating:
      return "floating point `" + to_string(v) + "`";
    case Kind::string:
      return "string " + quote(v.as_string());
    case Kind::array:
    case Kind::bytes:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return {};
}

// ---- parser --------------------------------------------------------------------------------

namespace {

constexpr std::size_t max_depth = 128;

// Bytes that a string may hold as they are: printable ASCII other than '"' and '\'.
constexpr auto plain_string_bytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return table;
}();

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char s[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 2);
  } else if (cp < 0x10000) {
    const char s[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 3);
  } else {
    const char s[4] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 4);
  }
}

// Whether a number that std::from_chars found out of double's range is too large (rather than
// too small, which reads as zero). [first, last) is a syntactically valid JSON number.
bool overflows(const char* first, const char* last) {
  const char* p = first;
  if (*p == '-') ++p;
  while (p < last && *p == '0') ++p;
  long long magnitude = 0;  // decimal exponent of the first significant digit
  bool found = false;
  const char* q = p;
  while (q < last && is_digit(*q)) ++q;
  if (q > p) {
    magnitude = q - p - 1;
    found = true;
  }
  p = q;
  if (p < last && *p == '.') {
    ++p;
    long long zeros = 0;
    while (p < last && is_digit(*p)) {
      if (!found && *p != '0') {
        magnitude = -(zeros + 1);
        found = true;
      }
      if (!found) ++zeros;
      ++p;
    }
  }
  if (!found) return false;
  if (p < last && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long exponent = 0;
    for (; p < last; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1'000'000'000LL);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

// The members of the objects being read, the innermost last, on a stack that each thread keeps
// from one text to the next: an object's members are collected there and moved into an object of
// their exact number once it is complete, so that no object grows a member at a time (streamed
// replies parse thousands of small documents a second).
class MemberStack {
 public:
  MemberStack() : m_members(members()) { m_members.clear(); }
  ~MemberStack() {
    m_members.clear();
    // What one very large object needed is not kept for every later text.
    if (m_members.capacity() > kept_capacity) m_members = std::vector<Member>();
  }
  MemberStack(const MemberStack&) = delete;
  MemberStack& operator=(const MemberStack&) = delete;

  [[nodiscard]] std::size_t size() const { return m_members.size(); }
  Member& operator[](std::size_t i) { return m_members[i]; }
  std::size_t push() {
    m_members.emplace_back();
    return m_members.size() - 1;
  }
  // The members from `first` on, taken off the stack.
  Object take_from(std::size_t first) {
    const auto from = m_members.begin() + static_cast<std::ptrdiff_t>(first);
    Object object(std::make_move_iterator(from), std::make_move_iterator(m_members.end()));
    m_members.erase(from, m_members.end());
    return object;
  }

 private:
  static constexpr std::size_t kept_capacity = 256;
  static std::vector<Member>& members() {
    thread_local std::vector<Member> stack;
    return stack;
  }
  std::vector<Member>& m_members;
};

class Parser {
 public:
  explicit Parser(std::string_view text)
      : m_text(text), m_begin(text.data()), m_cur(text.data()), m_end(text.data() + text.size()) {}

  std::expected<Value, ParseError> run() {
    Value root;
    if (parse_value(root, 0)) {
      skip_whitespace();
      if (m_cur != m_end) fail_at(m_cur, "trailing characters");
    }
    if (m_message != nullptr) {
      const TextPosition pos = position_of(m_text, m_error_offset);
      return std::unexpected(ParseError{m_message, pos.line, pos.column, m_error_offset});
    }
    return root;
  }

 private:
  // The error points just past the byte that showed it (the end of the text at most), the way
  // an editor shows the position of the last byte read.
  bool fail_at(const char* at, const char* message) {
    m_message = message;
    m_error_offset = std::min(static_cast<std::size_t>(at - m_begin) + 1, m_text.size());
    return false;
  }
  bool fail_eof(const char* message) {
    m_message = message;
    m_error_offset = m_text.size();
    return false;
  }

  [[nodiscard]] std::uint32_t offset() const {
    return static_cast<std::uint32_t>(std::min<std::size_t>(
        static_cast<std::size_t>(m_cur - m_begin), std::numeric_limits<std::uint32_t>::max()));
  }

  void skip_whitespace() {
    while (m_cur < m_end && (*m_cur == ' ' || *m_cur == '\n' || *m_cur == '\r' || *m_cur == '\t'))
      ++m_cur;
  }

  // Every value is read into a null value that nothing else refers to yet, so it is made there in
  // place: assigning it would go through the variant's assignment, and a temporary, each time.
  template <class T>
  static void make(Value& out, T&& value) {
    // Nothing may throw between the two, or `out` would be left destroyed.
    static_assert(std::is_nothrow_constructible_v<Value, T&&>);
    std::destroy_at(&out);
    std::construct_at(&out, std::forward<T>(value));
  }

  bool parse_value(Value& out, std::size_t depth) {
    skip_whitespace();
    if (m_cur == m_end) return fail_eof("EOF while parsing a value");
    switch (*m_cur) {
      case '{':
        if (!parse_object(out, depth)) return false;
        break;
      case '[':
        if (!parse_array(out, depth)) return false;
        break;
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        make(out, std::move(s));
        break;
      }
      case 't':
        if (!parse_literal("true")) return false;
        make(out, true);
        break;
      case 'f':
        if (!parse_literal("false")) return false;
        make(out, false);
        break;
      case 'n':
        if (!parse_literal("null")) return false;
        make(out, nullptr);
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!parse_number(out)) return false;
        break;
      default:
        return fail_at(m_cur, "expected value");
    }
    out.set_end_offset(offset());
    return true;
  }

  bool parse_literal(std::string_view word) {
    ++m_cur;  // the first letter chose the literal
    for (std::size_t i = 1; i < word.size(); ++i, ++m_cur) {
      if (m_cur == m_end) return fail_eof("EOF while parsing a value");
      if (*m_cur != word[i]) return fail_at(m_cur, "expected ident");
    }
    return true;
  }

  bool parse_number(Value& out) {
    const char* start = m_cur;
    const bool negative = *m_cur == '-';
    if (negative) ++m_cur;
    if (m_cur == m_end) return fail_eof("EOF while parsing a value");
    std::uint64_t integer = 0;
    bool integer_fits = true;
    if (*m_cur == '0') {
      ++m_cur;
      if (m_cur < m_end && is_digit(*m_cur)) return fail_at(m_cur, "invalid number");
    } else if (is_digit(*m_cur)) {
      for (; m_cur < m_end && is_digit(*m_cur); ++m_cur) {
        const auto digit = static_cast<std::uint64_t>(*m_cur - '0');
        if (integer > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
          integer_fits = false;
        integer = integer * 10 + digit;
      }
    } else {
      return fail_at(m_cur, "invalid number");
    }
    bool is_integer = true;
    if (m_cur < m_end && *m_cur == '.') {
      is_integer = false;
      ++m_cur;
      if (m_cur == m_end) return fail_eof("EOF while parsing a value");
      if (!is_digit(*m_cur)) return fail_at(m_cur, "invalid number");
      while (m_cur < m_end && is_digit(*m_cur)) ++m_cur;
    }
    if (m_cur < m_end && (*m_cur == 'e' || *m_cur == 'E')) {
      is_integer = false;
      ++m_cur;
      if (m_cur < m_end && (*m_cur == '+' || *m_cur == '-')) ++m_cur;
      if (m_cur == m_end) return fail_eof("EOF while parsing a value");
      if (!is_digit(*m_cur)) return fail_at(m_cur, "invalid number");
      while (m_cur < m_end && is_digit(*m_cur)) ++m_cur;
    }
    if (is_integer && integer_fits) {
      if (!negative) {
        make(out, integer);
        return true;
      }
      // -0 has no integer form with a sign, so it stays a floating-point number.
      if (integer != 0 && integer <= std::uint64_t{1} << 63) {
        make(out, static_cast<std::int64_t>(0 - integer));
        return true;
      }
    }
    double d = 0;
    const auto [end, ec] = std::from_chars(start, m_cur, d);
    if (ec == std::errc::result_out_of_range) {
      if (overflows(start, m_cur)) return fail_at(m_cur - 1, "number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || end != m_cur) {
      return fail_at(m_cur - 1, "invalid number");
    }
    make(out, d);
    return true;
  }

  bool parse_hex4(std::uint32_t& out) {
    if (m_end - m_cur < 4) {
      m_cur = m_end;
      return fail_eof("EOF while parsing a string");
    }
    out = 0;
    for (int i = 0; i < 4; ++i, ++m_cur) {
      const int h = hex_value(*m_cur);
      if (h < 0) return fail_at(m_cur, "invalid escape");
      out = out << 4 | static_cast<std::uint32_t>(h);
    }
    return true;
  }

  // After "\u".
  bool parse_unicode_escape(std::string& out) {
    std::uint32_t cp = 0;
    if (!parse_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF)
      return fail_at(m_cur - 1, "lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (char c : {'\\', 'u'}) {
        if (m_cur == m_end) return fail_eof("EOF while parsing a string");
        if (*m_cur != c) return fail_at(m_cur, "unexpected end of hex escape");
        ++m_cur;
      }
      std::uint32_t low = 0;
      if (!parse_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF)
        return fail_at(m_cur - 1, "lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10 | (low - 0xDC00));
    }
    append_utf8(out, cp);
    return true;
  }

  // At the opening quote.
  bool parse_string(std::string& out) {
    ++m_cur;
    const char* run = m_cur;
    for (;;) {
      while (m_cur < m_end && plain_string_bytes[static_cast<unsigned char>(*m_cur)]) ++m_cur;
      if (m_cur == m_end) return fail_eof("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(*m_cur);
      if (c == '"') {
        out.append(run, static_cast<std::size_t>(m_cur - run));
        ++m_cur;
        return true;
      }
      if (c == '\\') {
        out.append(run, static_cast<std::size_t>(m_cur - run));
        ++m_cur;
        if (m_cur == m_end) return fail_eof("EOF while parsing a string");
        switch (*m_cur++) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u':
            if (!parse_unicode_escape(out)) return false;
            break;
          default:
            return fail_at(m_cur - 1, "invalid escape");
        }
        run = m_cur;
        continue;
      }
      if (c < 0x20)
        return fail_at(m_cur, "control character (\\u0000-\\u001F) found while parsing a string");
      const auto* p = reinterpret_cast<const unsigned char*>(m_cur);
      const utf8::Step step = utf8::step(p, reinterpret_cast<const unsigned char*>(m_end));
      if (!step.valid) {
        if (step.cut_by_end) return fail_eof("EOF while parsing a string");
        return fail_at(m_cur, "invalid unicode code point");
      }
      m_cur += step.length;
    }
  }

  // At '['. Starts in bytes mode and falls back to an ordinary array at the first element that
  // is not a plain integer 0..255.
  bool parse_array(Value& out, std::size_t depth) {
    if (depth >= max_depth) return fail_at(m_cur, "recursion limit exceeded");
    ++m_cur;
    const char* first_element = m_cur;
    Bytes bytes;
    Array array;
    bool compact = true;
    skip_whitespace();
    if (m_cur == m_end) return fail_eof("EOF while parsing a list");
    if (*m_cur == ']') {
      ++m_cur;
      make(out, Array{});
      return true;
    }
    for (;;) {
      if (compact && try_byte(bytes)) {
        // taken
      } else {
        if (compact) {
          array = expand(bytes, first_element);
          bytes = Bytes{};
          compact = false;
        }
        Value& element = array.emplace_back();
        if (!parse_value(element, depth + 1)) return false;
      }
      skip_whitespace();
      if (m_cur == m_end) return fail_eof("EOF while parsing a list");
      if (*m_cur == ',') {
        ++m_cur;
        skip_whitespace();
        if (m_cur == m_end) return fail_eof("EOF while parsing a value");
        if (*m_cur == ']') return fail_at(m_cur, "trailing comma");
        continue;
      }
      if (*m_cur == ']') {
        ++m_cur;
        break;
      }
      return fail_at(m_cur, "expected `,` or `]`");
    }
    if (compact)
      make(out, std::move(bytes));
    else
      make(out, std::move(array));
    return true;
  }

  // Reads a plain integer 0..255 at the cursor (whitespace already skipped) into bytes; leaves
  // the cursor alone and returns false for anything else.
  bool try_byte(Bytes& bytes) {
    const char* p = m_cur;
    if (p == m_end || !is_digit(*p)) return false;
    unsigned v = static_cast<unsigned>(*p++ - '0');
    if (v != 0)
      for (int i = 0; i < 2 && p < m_end && is_digit(*p); ++i)
        v = v * 10 + static_cast<unsigned>(*p++ - '0');
    if (v > 255) return false;
    if (p < m_end && (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return false;
    bytes.push_back(static_cast<std::uint8_t>(v));
    m_cur = p;
    return true;
  }

  // The bytes read so far as ordinary elements, with the end offsets they have in the text
  // (found again from the text: they are plain integers separated by commas).
  Array expand(const Bytes& bytes, const char* first_element) const {
    Array array;
    array.reserve(bytes.size() + 1);
    const char* p = first_element;
    for (std::uint8_t b : bytes) {
      while (!is_digit(*p)) ++p;  // whitespace and the comma
      while (is_digit(*p)) ++p;
      Value& element = array.emplace_back(b);
      element.set_end_offset(static_cast<std::uint32_t>(std::min<std::size_t>(
          static_cast<std::size_t>(p - m_begin), std::numeric_limits<std::uint32_t>::max())));
    }
    return array;
  }

  // At '{'.
  bool parse_object(Value& out, std::size_t depth) {
    if (depth >= max_depth) return fail_at(m_cur, "recursion limit exceeded");
    ++m_cur;
    skip_whitespace();
    if (m_cur == m_end) return fail_eof("EOF while parsing an object");
    if (*m_cur == '}') {
      ++m_cur;
      make(out, Object{});
      return true;
    }
    const std::size_t first = m_members.size();
    for (;;) {
      if (*m_cur != '"') return fail_at(m_cur, "key must be a string");
      const std::size_t at = m_members.push();
      if (!parse_string(m_members[at].key)) return false;
      skip_whitespace();
      if (m_cur == m_end) return fail_eof("EOF while parsing an object");
      if (*m_cur != ':') return fail_at(m_cur, "expected `:`");
      ++m_cur;
      skip_whitespace();
      if (m_cur < m_end && (*m_cur == '{' || *m_cur == '[')) {
        // Its members go on the stack above this one's, which may move them: read aside.
        Value value;
        if (!parse_value(value, depth + 1)) return false;
        m_members[at].value = std::move(value);
      } else if (!parse_value(m_members[at].value, depth + 1)) {
        return false;
      }
      skip_whitespace();
      if (m_cur == m_end) return fail_eof("EOF while parsing an object");
      if (*m_cur == ',') {
        ++m_cur;
        skip_whitespace();
        if (m_cur == m_end) return fail_eof("EOF while parsing a value");
        if (*m_cur == '}') return fail_at(m_cur, "trailing comma");
        continue;
      }
      if (*m_cur == '}') {
        ++m_cur;
        break;
      }
      return fail_at(m_cur, "expected `,` or `}`");
    }
    make(out, m_members.take_from(first));
    return true;
  }

  std::string_view m_text;
  const char* m_begin;
  const char* m_cur;
  const char* m_end;
  const char* m_message = nullptr;
  std::size_t m_error_offset = 0;
  MemberStack m_members;
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text) {
  return Parser(text).run();
}

}  // namespace velqo::core::json
