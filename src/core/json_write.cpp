#include "core/json_write.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/json_dump.hpp"
#include "core/utf8.hpp"

namespace velqo::core::json {

namespace {

// Bytes written as they are: printable ASCII other than '"' and '\'.
constexpr auto plain_bytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return table;
}();

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default: {
      constexpr char hex[] = "0123456789abcdef";
      const char s[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(s, 6);
    }
  }
}

// Room for extra more bytes, growing geometrically so that many small appends stay linear.
void reserve_more(std::string& out, std::size_t extra) {
  if (out.capacity() - out.size() < extra)
    out.reserve(std::max(out.size() + extra, out.capacity() * 2));
}

void append_unsigned(std::string& out, std::uint64_t u) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, r.ptr);
}

void append_signed(std::string& out, std::int64_t i) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

// Shortest text that reads back as the same double; a whole number keeps a ".0" so that it
// reads back as floating point.
void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out.append(text);
  if (text.find_first_of(".eE") == std::string_view::npos) out.append(".0");
}

void append_bytes(std::string& out, const Bytes& bytes) {
  // Sized for the longest text ("255," per byte), written through a pointer, then trimmed.
  const std::size_t start = out.size();
  const std::size_t most = bytes.size() * 4 + 2;
  reserve_more(out, most);
  out.resize_and_overwrite(start + most, [&](char* buf, std::size_t) {
    char* p = buf + start;
    *p++ = '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i != 0) *p++ = ',';
      unsigned b = bytes[i];
      if (b >= 100) {
        *p++ = static_cast<char>('0' + b / 100);
        b %= 100;
        *p++ = static_cast<char>('0' + b / 10);
      } else if (b >= 10) {
        *p++ = static_cast<char>('0' + b / 10);
      }
      *p++ = static_cast<char>('0' + b % 10);
    }
    *p++ = ']';
    return static_cast<std::size_t>(p - buf);
  });
}

void append_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      out.append("null");
      return;
    case Kind::boolean:
      out.append(v.as_bool() ? "true" : "false");
      return;
    case Kind::signed_int:
      append_signed(out, v.as_signed());
      return;
    case Kind::unsigned_int:
      append_unsigned(out, v.as_unsigned());
      return;
    case Kind::floating:
      append_double(out, v.as_double());
      return;
    case Kind::string:
      append_string(out, v.as_string());
      return;
    case Kind::bytes:
      append_bytes(out, v.as_bytes());
      return;
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, e);
      }
      out.push_back(']');
      return;
    }
    case Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const Member& m : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, m.key);
        out.push_back(':');
        append_value(out, m.value);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  reserve_more(out, s.size() + 2);
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  const auto* run = p;
  auto flush = [&] {
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  };
  while (p < end) {
    if (plain_bytes[*p]) {
      ++p;
      continue;
    }
    if (*p < 0x80) {
      flush();
      append_escape(out, *p);
      run = ++p;
      continue;
    }
    const utf8::Step step = utf8::step(p, end);
    if (step.valid) {
      p += step.length;
      continue;
    }
    flush();
    out.append(utf8::replacement_character);
    p += step.length;
    run = p;
  }
  flush();
  out.push_back('"');
}

Writer& Writer::begin_result(bool success, std::optional<std::string_view> error) {
  begin_object().member("success", success);
  if (error) member("error", *error);
  return *this;
}

std::string result_record(std::optional<std::string_view> error) {
  Writer w;
  w.begin_result(!error, error).end_object();
  return std::move(w).take();
}

std::string quote(std::string_view s) {
  std::string out;
  append_string(out, s);
  return out;
}

std::string to_string(const Value& v) {
  std::string out;
  append_value(out, v);
  return out;
}

std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- Writer --------------------------------------------------------------------------------

void Writer::before_value() {
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (m_nonempty.empty()) return;
  if (m_nonempty.back())
    m_out.push_back(',');
  else
    m_nonempty.back() = true;
}

Writer& Writer::begin_object() {
  before_value();
  m_out.push_back('{');
  m_nonempty.push_back(false);
  return *this;
}

Writer& Writer::end_object() {
  m_out.push_back('}');
  m_nonempty.pop_back();
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  m_out.push_back('[');
  m_nonempty.push_back(false);
  return *this;
}

Writer& Writer::end_array() {
  m_out.push_back(']');
  m_nonempty.pop_back();
  return *this;
}

Writer& Writer::key(std::string_view k) {
  before_value();
  append_string(m_out, k);
  m_out.push_back(':');
  m_after_key = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  m_out.append("null");
  return *this;
}

Writer& Writer::value(bool b) {
  before_value();
  m_out.append(b ? "true" : "false");
  return *this;
}

Writer& Writer::value(double d) {
  before_value();
  append_double(m_out, d);
  return *this;
}

Writer& Writer::value(std::string_view s) {
  before_value();
  append_string(m_out, s);
  return *this;
}

Writer& Writer::value(const Value& v) {
  before_value();
  append_value(m_out, v);
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  before_value();
  m_out.append(json);
  return *this;
}

Writer& Writer::signed_number(std::int64_t i) {
  before_value();
  append_signed(m_out, i);
  return *this;
}

Writer& Writer::unsigned_number(std::uint64_t u) {
  before_value();
  append_unsigned(m_out, u);
  return *this;
}

}  // namespace velqo::core::json
