#include "mail/template_engine.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace velqo::mail {
namespace {

using core::Result;
using core::json::Array;
using core::json::Kind;
using core::json::Member;
using core::json::Object;
using core::json::Value;

// Bounds that keep every recursion of the parser and the renderer shallow.
constexpr std::size_t kMaxBlockNesting = 100;      // blocks inside blocks in one template
constexpr std::size_t kMaxExpressionNesting = 64;  // sub-expressions and literals inside others
constexpr std::size_t kMaxRenderDepth = 256;       // blocks and partials being rendered at once
// Work and output of one rendering: loops over literal lists, nested, could otherwise run for
// ever or fill the memory.
constexpr std::size_t kMaxRenderSteps = 1'000'000;  // nodes rendered
constexpr std::size_t kMaxOutput = 16 << 20;        // bytes

// What the log helper writes under.
constexpr std::string_view kLogTarget = "app::commands::mailer";

// ---- the compiled form -----------------------------------------------------------------------

struct Path {
  bool data = false;           // @index, @root, ...
  bool explicit_this = false;  // this / . / ./ in front: never a helper or block parameter
  bool bracketed = false;      // the first segment was written [like this]: never a helper
  std::size_t up = 0;          // the number of ../ in front
  std::vector<std::string> segments;
  std::string text;  // as written

  // A bare name, which may name a helper.
  [[nodiscard]] bool is_name() const {
    return !data && !explicit_this && !bracketed && up == 0 && segments.size() == 1;
  }
};

struct Call;
using Operand = std::variant<Path, Value, std::unique_ptr<Call>>;

// A tag's expression: a head (a helper's name, a path or a literal), then the helper's
// positional arguments and its key=value arguments.
struct Call {
  Operand head{};
  std::vector<Operand> params{};
  std::vector<std::pair<std::string, Operand>> hash{};

  [[nodiscard]] const std::string* name() const {
    const Path* path = std::get_if<Path>(&head);
    return path != nullptr && path->is_name() ? &path->segments.front() : nullptr;
  }
  [[nodiscard]] std::string head_text() const {
    if (const Path* path = std::get_if<Path>(&head)) return path->text;
    if (const Value* value = std::get_if<Value>(&head)) return core::json::to_string(*value);
    return "(...)";
  }
};

enum class NodeKind : std::uint8_t { text, value, block, partial, inline_partial, raw_block };

struct Node;
using Program = std::vector<Node>;

struct Node {
  NodeKind kind = NodeKind::text;
  std::string text{};  // the text, a raw block's content, an inline partial's name
  Call call{};         // value, block, raw block; a partial's name and context
  std::vector<std::string> block_params{};
  bool partial_block = false;  // {{#> name}}default{{/name}}
  Program body{};
  Program inverse{};
};

// ---- tokens ----------------------------------------------------------------------------------

enum class TagKind : std::uint8_t {
  value,
  open,
  open_inverse,
  open_inline,
  open_partial_block,
  else_tag,
  close,
  partial,
  comment,
  raw_block,
};

struct Token {
  bool is_text = false;
  std::string text;  // text; raw block content; close, inline and partial names
  TagKind tag = TagKind::value;
  bool strip_before = false;  // {{~
  bool strip_after = false;   // ~}}
  bool has_call = false;      // an {{else if ...}}
  std::size_t offset = 0;
  Call call;
  std::vector<std::string> block_params;
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Characters that end a name; every other byte (UTF-8 included) belongs to it.
bool is_name_char(char c) {
  if (is_space(c)) return false;
  static constexpr std::string_view kStops = "!\"#%&'()*+,./;<=>@[\\]^`{|}~";
  return kStops.find(c) == std::string_view::npos;
}

// A line's white space that a stand-alone tag takes with it.
bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

class Parser {
 public:
  explicit Parser(std::string_view source) : m_src(source) {}

  Result<Program> parse() {
    std::vector<Token> tokens = VELQO_TRY(tokenize());
    remove_standalone_lines(tokens);
    strip_marked_space(tokens);
    return build(tokens);
  }

 private:
  [[nodiscard]] std::unexpected<std::string> error(std::string_view what, std::size_t at) const {
    const auto pos = core::json::position_of(m_src, std::min(at + 1, m_src.size()));
    return std::unexpected(std::string(what) + " at line " + std::to_string(pos.line) + " column " +
                           std::to_string(pos.column));
  }

  [[nodiscard]] char peek(std::size_t ahead = 0) const {
    return m_pos + ahead < m_src.size() ? m_src[m_pos + ahead] : '\0';
  }
  [[nodiscard]] bool at_end() const { return m_pos >= m_src.size(); }
  [[nodiscard]] bool looking_at(std::string_view s) const {
    return m_src.substr(m_pos).starts_with(s);
  }
  void skip_space() {
    while (!at_end() && is_space(m_src[m_pos])) ++m_pos;
  }
  // After a literal or a path: white space, the end of the tag or of a sub-expression, or the
  // punctuation of a list, an object or block parameters.
  [[nodiscard]] bool at_delimiter() const {
    if (at_end()) return true;
    const char c = peek();
    return is_space(c) || c == '}' || c == ')' || c == '~' || c == ',' || c == ']' || c == ':' ||
           c == '|';
  }
  // A keyword such as "else" followed by something that cannot continue a name.
  bool keyword(std::string_view word) {
    if (!looking_at(word)) return false;
    const std::size_t after = m_pos + word.size();
    if (after < m_src.size() && is_name_char(m_src[after])) return false;
    m_pos = after;
    return true;
  }

  // ---- tokens ----

  Result<std::vector<Token>> tokenize() {
    std::vector<Token> tokens;
    std::string text;
    auto flush = [&] {
      if (text.empty()) return;
      Token t;
      t.is_text = true;
      t.text = std::move(text);
      text.clear();
      tokens.push_back(std::move(t));
    };
    while (!at_end()) {
      const std::size_t open = m_src.find("{{", m_pos);
      if (open == std::string_view::npos) {
        text += m_src.substr(m_pos);
        break;
      }
      // \{{ writes the braces themselves.
      if (open > m_pos && m_src[open - 1] == '\\') {
        text += m_src.substr(m_pos, open - 1 - m_pos);
        text += "{{";
        m_pos = open + 2;
        continue;
      }
      text += m_src.substr(m_pos, open - m_pos);
      flush();
      m_pos = open;
      tokens.push_back(VELQO_TRY(tag()));
    }
    flush();
    return tokens;
  }

  Result<Token> tag() {
    Token t;
    t.offset = m_pos;
    if (looking_at("{{{{")) return raw_block(std::move(t));
    m_pos += 2;
    if (peek() == '~') {
      t.strip_before = true;
      ++m_pos;
    }
    bool triple = false;
    switch (peek()) {
      case '!':
        return comment(std::move(t));
      case '{':
        triple = true;
        ++m_pos;
        t.call = VELQO_TRY(expression());
        break;
      case '&':
        ++m_pos;
        t.call = VELQO_TRY(expression());
        break;
      case '#':
        ++m_pos;
        skip_space();
        if (peek() == '*') {
          ++m_pos;
          t.tag = TagKind::open_inline;
          t.call = VELQO_TRY(expression());
          const std::string* name = t.call.name();
          if (name == nullptr || *name != "inline")
            return error("unknown decorator `" + t.call.head_text() + "`", t.offset);
          const Value* arg = t.call.params.size() == 1 && t.call.hash.empty()
                                 ? std::get_if<Value>(&t.call.params.front())
                                 : nullptr;
          if (arg == nullptr || !arg->is_string())
            return error("an inline partial takes one quoted name", t.offset);
          t.text = arg->as_string();
        } else if (peek() == '>') {
          ++m_pos;
          t.tag = TagKind::open_partial_block;
          VELQO_TRY(partial_spec(t));
        } else {
          t.tag = TagKind::open;
          VELQO_TRY(block_opening(t));
        }
        break;
      case '^':
        ++m_pos;
        skip_space();
        if (looking_at("}}") || looking_at("~}}")) {
          t.tag = TagKind::else_tag;
        } else {
          t.tag = TagKind::open_inverse;
          VELQO_TRY(block_opening(t));
        }
        break;
      case '/': {
        ++m_pos;
        skip_space();
        t.tag = TagKind::close;
        const std::size_t start = m_pos;
        while (!at_end() && !is_space(peek()) && peek() != '}' && peek() != '~') ++m_pos;
        t.text = std::string(m_src.substr(start, m_pos - start));
        if (t.text.empty()) return error("a closing tag without a name", t.offset);
        break;
      }
      case '>':
        ++m_pos;
        t.tag = TagKind::partial;
        VELQO_TRY(partial_spec(t));
        break;
      default:
        skip_space();
        if (keyword("else")) {
          t.tag = TagKind::else_tag;
          skip_space();
          if (!looking_at("}}") && !looking_at("~}}")) {
            t.has_call = true;
            VELQO_TRY(block_opening(t));
          }
        } else {
          t.call = VELQO_TRY(expression());
        }
    }
    skip_space();
    if (triple) {
      if (peek() != '}') return error("`{{{` is closed with `}}}`", t.offset);
      ++m_pos;
    }
    if (peek() == '~') {
      t.strip_after = true;
      ++m_pos;
    }
    if (!looking_at("}}")) {
      return error(at_end() ? "unclosed tag" : "unexpected `" + std::string(1, peek()) + "` in tag",
                   at_end() ? t.offset : m_pos);
    }
    m_pos += 2;
    return t;
  }

  // A block's helper call, the name its closing tag repeats, and its block parameters.
  Result<void> block_opening(Token& t) {
    t.call = VELQO_TRY(expression());
    t.text = t.call.head_text();
    t.block_params = VELQO_TRY(block_params());
    return {};
  }

  Result<Token> comment(Token t) {
    t.tag = TagKind::comment;
    ++m_pos;  // '!'
    if (looking_at("--")) {
      for (std::size_t p = m_src.find("--", m_pos + 2); p != std::string_view::npos;
           p = m_src.find("--", p + 1)) {
        if (m_src.substr(p + 2).starts_with("}}")) {
          m_pos = p + 4;
          return t;
        }
        if (m_src.substr(p + 2).starts_with("~}}")) {
          t.strip_after = true;
          m_pos = p + 5;
          return t;
        }
      }
      return error("unclosed comment", t.offset);
    }
    const std::size_t end = m_src.find("}}", m_pos);
    if (end == std::string_view::npos) return error("unclosed comment", t.offset);
    t.strip_after = end > m_pos && m_src[end - 1] == '~';
    m_pos = end + 2;
    return t;
  }

  Result<Token> raw_block(Token t) {
    t.tag = TagKind::raw_block;
    m_pos += 4;
    t.call = VELQO_TRY(expression());
    skip_space();
    if (!looking_at("}}}}")) return error("`{{{{` is closed with `}}}}`", t.offset);
    m_pos += 4;
    const std::string* name = t.call.name();
    if (name == nullptr) return error("a raw block names its helper", t.offset);
    const std::string close = "{{{{/" + *name + "}}}}";
    const std::size_t end = m_src.find(close, m_pos);
    if (end == std::string_view::npos) return error("unclosed raw block `" + *name + "`", t.offset);
    t.text = std::string(m_src.substr(m_pos, end - m_pos));
    m_pos = end + close.size();
    return t;
  }

  // {{> name [context] [key=value ...]}}: the name is written bare (any characters but white
  // space and the tag's end), quoted, or as a sub-expression that gives it.
  Result<void> partial_spec(Token& t) {
    skip_space();
    if (peek() == '(' || peek() == '"' || peek() == '\'') {
      t.call.head = VELQO_TRY(operand());
    } else {
      const std::size_t start = m_pos;
      while (!at_end() && !is_space(peek()) && peek() != '}' && peek() != '~') ++m_pos;
      if (m_pos == start) return error("a partial without a name", t.offset);
      t.call.head = Value(m_src.substr(start, m_pos - start));
    }
    if (const Value* name = std::get_if<Value>(&t.call.head); name != nullptr && name->is_string())
      t.text = name->as_string();
    VELQO_TRY(arguments(t.call));
    if (t.call.params.size() > 1) return error("a partial takes at most one context", t.offset);
    return {};
  }

  // ---- expressions ----

  Result<Call> expression() {
    skip_space();
    Call call;
    if (at_end() || peek() == '}' || peek() == '~') return error("an empty tag", m_pos);
    call.head = VELQO_TRY(operand());
    VELQO_TRY(arguments(call));
    return call;
  }

  Result<void> arguments(Call& call) {
    while (true) {
      skip_space();
      if (at_end() || peek() == '}' || peek() == '~' || peek() == ')' || at_block_params()) break;
      if (auto key = hash_key()) {
        call.hash.emplace_back(std::move(*key), VELQO_TRY(operand()));
      } else {
        if (!call.hash.empty()) return error("an argument after key=value arguments", m_pos);
        call.params.push_back(VELQO_TRY(operand()));
      }
    }
    return {};
  }

  [[nodiscard]] bool at_block_params() const {
    if (!looking_at("as")) return false;
    std::size_t p = m_pos + 2;
    if (p >= m_src.size() || !is_space(m_src[p])) return false;
    while (p < m_src.size() && is_space(m_src[p])) ++p;
    return p < m_src.size() && m_src[p] == '|';
  }

  Result<std::vector<std::string>> block_params() {
    std::vector<std::string> names;
    skip_space();
    if (!at_block_params()) return names;
    m_pos = m_src.find('|', m_pos) + 1;
    while (true) {
      skip_space();
      if (peek() == '|') {
        ++m_pos;
        break;
      }
      const std::size_t start = m_pos;
      while (!at_end() && is_name_char(peek())) ++m_pos;
      if (m_pos == start) return error("block parameters are names between | and |", m_pos);
      names.emplace_back(m_src.substr(start, m_pos - start));
    }
    if (names.empty()) return error("block parameters are names between | and |", m_pos);
    return names;
  }

  std::optional<std::string> hash_key() {
    std::size_t p = m_pos;
    while (p < m_src.size() && is_name_char(m_src[p])) ++p;
    if (p == m_pos || p >= m_src.size() || m_src[p] != '=') return std::nullopt;
    std::string key(m_src.substr(m_pos, p - m_pos));
    m_pos = p + 1;
    return key;
  }

  // Counts the nesting of sub-expressions and literals while one is read.
  struct Nesting {
    explicit Nesting(std::size_t& depth) : m_depth(depth) { ++m_depth; }
    ~Nesting() { --m_depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    std::size_t& m_depth;
  };

  Result<Operand> operand() {
    Nesting nesting(m_depth);
    if (m_depth > kMaxExpressionNesting) return error("expressions nested too deeply", m_pos);
    const char c = peek();
    if (c == '(') {
      const std::size_t open = m_pos;
      ++m_pos;
      auto call = std::make_unique<Call>(VELQO_TRY(expression()));
      skip_space();
      if (peek() != ')') return error("unclosed sub-expression", open);
      ++m_pos;
      return Operand(std::move(call));
    }
    if (c == '"' || c == '\'' || c == '{') return Operand(VELQO_TRY(literal()));
    if (c == '[') {
      // A list of literals, else a bracketed path segment.
      const std::size_t start = m_pos;
      if (auto list = literal(); list && at_delimiter()) return Operand(std::move(*list));
      m_pos = start;
      return Operand(VELQO_TRY(path()));
    }
    if ((c >= '0' && c <= '9') || (c == '-' && peek(1) >= '0' && peek(1) <= '9')) {
      // A name may begin with a digit (1st): a number is one only when it stands alone.
      const std::size_t start = m_pos;
      if (auto number = number_literal(); number && at_delimiter()) return Operand(*number);
      m_pos = start;
      return Operand(VELQO_TRY(path()));
    }
    for (std::string_view word : {"true", "false", "null", "undefined"}) {
      const std::size_t start = m_pos;
      if (keyword(word)) {
        if (!at_delimiter()) {
          m_pos = start;
          break;
        }
        if (word == "true") return Operand(Value(true));
        if (word == "false") return Operand(Value(false));
        return Operand(Value());
      }
    }
    return Operand(VELQO_TRY(path()));
  }

  Result<Value> literal() {
    Nesting nesting(m_depth);
    if (m_depth > kMaxExpressionNesting) return error("literals nested too deeply", m_pos);
    skip_space();
    const char c = peek();
    const std::size_t start = m_pos;
    if (c == '"' || c == '\'') {
      ++m_pos;
      std::string text;
      while (!at_end() && peek() != c) {
        if (peek() == '\\' && peek(1) == c) ++m_pos;
        text += peek();
        ++m_pos;
      }
      if (at_end()) return error("unclosed string", start);
      ++m_pos;
      if (!at_delimiter()) return error("unexpected text after a string", m_pos);
      return Value(std::move(text));
    }
    if (c == '[') {
      ++m_pos;
      Array items;
      VELQO_TRY(comma_separated(']', start, "a list is written [a, b]", [&]() -> Result<void> {
        items.push_back(VELQO_TRY(literal()));
        return {};
      }));
      return Value(std::move(items));
    }
    if (c == '{') {
      ++m_pos;
      Object members;
      VELQO_TRY(comma_separated('}', start, "an object is written {\"key\": value}",
                                [&]() -> Result<void> {
                                  std::string key = VELQO_TRY(object_key());
                                  skip_space();
                                  if (key.empty() || peek() != ':')
                                    return error("an object is written {\"key\": value}", start);
                                  ++m_pos;
                                  members.push_back(Member{std::move(key), VELQO_TRY(literal())});
                                  return {};
                                }));
      return Value(std::move(members));
    }
    if (auto number = number_literal()) return *number;
    m_pos = start;
    if (keyword("true")) return Value(true);
    if (keyword("false")) return Value(false);
    if (keyword("null")) return Value();
    return error("a literal is expected", start);
  }

  // The elements of a list or an object up to its closing bracket, separated by commas.
  template <class Element>
  Result<void> comma_separated(char close, std::size_t start, std::string_view form,
                               Element element) {
    skip_space();
    if (peek() == close) {
      ++m_pos;
      return {};
    }
    while (true) {
      VELQO_TRY(element());
      skip_space();
      if (peek() == ',') {
        ++m_pos;
        continue;
      }
      if (peek() == close) {
        ++m_pos;
        return {};
      }
      return error(form, start);
    }
  }

  // A quoted key, or a bare one that ends at the colon.
  Result<std::string> object_key() {
    skip_space();
    if (peek() == '"' || peek() == '\'') return VELQO_TRY(literal()).as_string();
    const std::size_t start = m_pos;
    while (!at_end() && is_name_char(peek()) && peek() != ':') ++m_pos;
    return std::string(m_src.substr(start, m_pos - start));
  }

  std::optional<Value> number_literal() {
    const std::size_t start = m_pos;
    bool fraction = false;
    if (peek() == '-') ++m_pos;
    const std::size_t digits = m_pos;
    while (peek() >= '0' && peek() <= '9') ++m_pos;
    if (m_pos == digits) return std::nullopt;
    if (peek() == '.' && peek(1) >= '0' && peek(1) <= '9') {
      fraction = true;
      ++m_pos;
      while (peek() >= '0' && peek() <= '9') ++m_pos;
    }
    if (peek() == 'e' || peek() == 'E') {
      std::size_t p = 1;
      if (peek(p) == '+' || peek(p) == '-') ++p;
      if (peek(p) >= '0' && peek(p) <= '9') {
        fraction = true;
        m_pos += p;
        while (peek() >= '0' && peek() <= '9') ++m_pos;
      }
    }
    const std::string text(m_src.substr(start, m_pos - start));
    if (!fraction) {
      if (text.front() == '-') {
        std::int64_t i = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
        if (ec == std::errc() && end == text.data() + text.size()) return Value(i);
      } else {
        std::uint64_t u = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), u);
        if (ec == std::errc() && end == text.data() + text.size()) return Value(u);
      }
    }
    return Value(std::strtod(text.c_str(), nullptr));
  }

  Result<Path> path() {
    Path p;
    const std::size_t start = m_pos;
    if (peek() == '@') {
      p.data = true;
      ++m_pos;
    }
    while (true) {
      std::string segment;
      bool bracketed = false;
      if (peek() == '[') {
        const std::size_t close = m_src.find(']', m_pos + 1);
        if (close == std::string_view::npos) return error("unclosed [segment]", m_pos);
        segment = std::string(m_src.substr(m_pos + 1, close - m_pos - 1));
        bracketed = true;
        m_pos = close + 1;
      } else if (looking_at("..")) {
        segment = "..";
        m_pos += 2;
      } else if (peek() == '.') {
        segment = ".";
        ++m_pos;
      } else {
        const std::size_t name_start = m_pos;
        while (!at_end() && is_name_char(peek())) ++m_pos;
        segment = std::string(m_src.substr(name_start, m_pos - name_start));
        if (segment.empty()) {
          return error(at_end() ? "unclosed tag" : "unexpected `" + std::string(1, peek()) + "`",
                       at_end() ? start : m_pos);
        }
      }
      const bool in_front = p.segments.empty() && !p.explicit_this;
      if (!bracketed && segment == "..") {
        if (!in_front) return error("`..` stands only at the start of a path", start);
        ++p.up;
      } else if (!bracketed && (segment == "." || segment == "this") && in_front) {
        p.explicit_this = true;
      } else {
        if (p.segments.empty() && bracketed && !p.explicit_this && p.up == 0) p.bracketed = true;
        p.segments.push_back(std::move(segment));
      }
      if (peek() == '/' || (peek() == '.' && peek(1) != '.')) {
        ++m_pos;
        continue;
      }
      break;
    }
    if (!at_delimiter()) return error("unexpected `" + std::string(1, peek()) + "`", m_pos);
    p.text = std::string(m_src.substr(start, m_pos - start));
    return p;
  }

  // ---- lines, white space, the tree ----

  static bool standalone_kind(const Token& t) {
    switch (t.tag) {
      case TagKind::open:
      case TagKind::open_inverse:
      case TagKind::open_inline:
      case TagKind::open_partial_block:
      case TagKind::else_tag:
      case TagKind::close:
      case TagKind::comment:
        return true;
      default:
        return false;
    }
  }

  // A block, else, closing or comment tag alone on its line takes the line's white space and
  // its line break with it, so that block tags can stand on lines of their own.
  static void remove_standalone_lines(std::vector<Token>& tokens) {
    const std::size_t n = tokens.size();
    std::vector<std::size_t> cut_front(n, 0);
    std::vector<std::size_t> cut_back(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (tokens[i].is_text || !standalone_kind(tokens[i])) continue;
      std::size_t back = 0;
      if (i > 0) {
        const Token& prev = tokens[i - 1];
        if (!prev.is_text) continue;
        const std::size_t nl = prev.text.rfind('\n');
        if (nl != std::string::npos) {
          if (!is_blank(std::string_view(prev.text).substr(nl + 1))) continue;
          back = prev.text.size() - nl - 1;
        } else {
          if (i - 1 != 0 || !is_blank(prev.text)) continue;
          back = prev.text.size();
        }
      }
      std::size_t front = 0;
      if (i + 1 < n) {
        const Token& next = tokens[i + 1];
        if (!next.is_text) continue;
        const std::size_t nl = next.text.find('\n');
        if (nl != std::string::npos) {
          if (!is_blank(std::string_view(next.text).substr(0, nl))) continue;
          front = nl + 1;
        } else {
          if (i + 2 != n || !is_blank(next.text)) continue;
          front = next.text.size();
        }
      }
      if (i > 0) cut_back[i - 1] = back;
      if (i + 1 < n) cut_front[i + 1] = front;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!tokens[i].is_text || (cut_front[i] == 0 && cut_back[i] == 0)) continue;
      std::string& text = tokens[i].text;
      const std::size_t front = std::min(cut_front[i], text.size());
      const std::size_t back = std::min(cut_back[i], text.size() - front);
      text = text.substr(front, text.size() - front - back);
    }
  }

  static void strip_marked_space(std::vector<Token>& tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].is_text) continue;
      if (tokens[i].strip_before && i > 0 && tokens[i - 1].is_text) {
        std::string& text = tokens[i - 1].text;
        while (!text.empty() && is_space(text.back())) text.pop_back();
      }
      if (tokens[i].strip_after && i + 1 < tokens.size() && tokens[i + 1].is_text) {
        std::string& text = tokens[i + 1].text;
        std::size_t k = 0;
        while (k < text.size() && is_space(text[k])) ++k;
        text.erase(0, k);
      }
    }
  }

  struct Open {
    Node node{};
    std::string close_name{};
    std::size_t offset = 0;
    bool in_inverse = false;
    bool seen_else = false;
    bool chained = false;  // opened by {{else if ...}}: closed by its parent's closing tag
  };

  Result<Program> build(std::vector<Token>& tokens) {
    Program root;
    std::vector<Open> open;
    auto target = [&]() -> Program& {
      if (open.empty()) return root;
      Open& o = open.back();
      return o.in_inverse ? o.node.inverse : o.node.body;
    };
    auto push = [&](Open o) -> Result<void> {
      if (open.size() >= kMaxBlockNesting) return error("blocks nested too deeply", o.offset);
      open.push_back(std::move(o));
      return {};
    };
    for (Token& t : tokens) {
      if (t.is_text) {
        if (!t.text.empty())
          target().push_back(Node{.kind = NodeKind::text, .text = std::move(t.text)});
        continue;
      }
      switch (t.tag) {
        case TagKind::comment:
          break;
        case TagKind::value:
          target().push_back(Node{.kind = NodeKind::value, .call = std::move(t.call)});
          break;
        case TagKind::partial:
          target().push_back(Node{.kind = NodeKind::partial, .call = std::move(t.call)});
          break;
        case TagKind::raw_block:
          target().push_back(Node{
              .kind = NodeKind::raw_block, .text = std::move(t.text), .call = std::move(t.call)});
          break;
        case TagKind::open:
        case TagKind::open_inverse:
          VELQO_TRY(push(Open{.node = Node{.kind = NodeKind::block,
                                           .call = std::move(t.call),
                                           .block_params = std::move(t.block_params)},
                              .close_name = t.text,
                              .offset = t.offset,
                              .in_inverse = t.tag == TagKind::open_inverse}));
          break;
        case TagKind::open_inline:
          VELQO_TRY(push(Open{.node = Node{.kind = NodeKind::inline_partial, .text = t.text},
                              .close_name = "inline",
                              .offset = t.offset}));
          break;
        case TagKind::open_partial_block:
          VELQO_TRY(push(Open{
              .node =
                  Node{.kind = NodeKind::partial, .call = std::move(t.call), .partial_block = true},
              .close_name = t.text,
              .offset = t.offset}));
          break;
        case TagKind::else_tag: {
          if (open.empty() || open.back().node.kind != NodeKind::block)
            return error("`else` outside a block", t.offset);
          Open& o = open.back();
          if (o.seen_else) return error("a second `else` in one block", t.offset);
          o.seen_else = true;
          o.in_inverse = !o.in_inverse;
          if (t.has_call) {
            VELQO_TRY(push(Open{.node = Node{.kind = NodeKind::block,
                                             .call = std::move(t.call),
                                             .block_params = std::move(t.block_params)},
                                .close_name = o.close_name,
                                .offset = t.offset,
                                .chained = true}));
          }
          break;
        }
        case TagKind::close: {
          while (!open.empty() && open.back().chained) {
            Node node = std::move(open.back().node);
            open.pop_back();
            target().push_back(std::move(node));
          }
          if (open.empty()) return error("`{{/" + t.text + "}}` closes no block", t.offset);
          if (open.back().close_name != t.text) {
            return error("`{{/" + t.text + "}}` does not close `" + open.back().close_name + "`",
                         t.offset);
          }
          Node node = std::move(open.back().node);
          open.pop_back();
          target().push_back(std::move(node));
          break;
        }
      }
    }
    while (!open.empty() && open.back().chained) open.pop_back();
    if (!open.empty())
      return error("unclosed block `" + open.back().close_name + "`", open.back().offset);
    return root;
  }

  std::string_view m_src;
  std::size_t m_pos = 0;
  std::size_t m_depth = 0;
};

}  // namespace

struct TemplateProgram {
  Program program;
};

namespace {

enum class Helper : std::uint8_t {
  none,
  if_,
  unless,
  each,
  with,
  lookup,
  raw,
  log,
  eq,
  ne,
  gt,
  gte,
  lt,
  lte,
  and_,
  or_,
  not_,
  len,
};

Helper helper_named(std::string_view name) {
  static constexpr std::pair<std::string_view, Helper> kHelpers[] = {
      {"if", Helper::if_},    {"unless", Helper::unless}, {"each", Helper::each},
      {"with", Helper::with}, {"lookup", Helper::lookup}, {"raw", Helper::raw},
      {"log", Helper::log},   {"eq", Helper::eq},         {"ne", Helper::ne},
      {"gt", Helper::gt},     {"gte", Helper::gte},       {"lt", Helper::lt},
      {"lte", Helper::lte},   {"and", Helper::and_},      {"or", Helper::or_},
      {"not", Helper::not_},  {"len", Helper::len},
  };
  for (const auto& [text, helper] : kHelpers)
    if (text == name) return helper;
  return Helper::none;
}

bool truthy(const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      return false;
    case Kind::boolean:
      return v.as_bool();
    case Kind::signed_int:
      return v.as_signed() != 0;
    case Kind::unsigned_int:
      return v.as_unsigned() != 0;
    case Kind::floating:
      return v.as_double() != 0.0;
    case Kind::string:
      return !v.as_string().empty();
    case Kind::array:
      return !v.as_array().empty();
    case Kind::object:
      return !v.as_object().empty();
    case Kind::bytes:
      return !v.as_bytes().empty();
  }
  return false;
}

std::optional<std::int64_t> as_integer(const Value& v) {
  if (v.kind() == Kind::signed_int) return v.as_signed();
  if (v.kind() == Kind::unsigned_int &&
      v.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.as_unsigned());
  return std::nullopt;
}

// Text is inserted as it is (nothing is escaped), null as nothing, anything else as JSON.
void append_text(std::string& out, const Value& v) {
  if (v.is_string())
    out += v.as_string();
  else if (!v.is_null())
    out += core::json::to_string(v);
}

std::string as_text(const Value& v) {
  std::string out;
  if (v.is_null())
    out = "null";
  else
    append_text(out, v);
  return out;
}

class Renderer {
 public:
  using Templates = std::map<std::string, std::shared_ptr<const TemplateProgram>, std::less<>>;

  Renderer(const Templates& templates, const Value& root) : m_templates(templates), m_root(root) {
    m_frames.push_back(Frame{.context = &root});
  }

  Result<std::string> run(const TemplateProgram& main) {
    std::string out;
    m_partials_in_use.push_back(&main.program);
    VELQO_TRY(program(main.program, out));
    return out;
  }

 private:
  struct Iteration {
    std::size_t index = 0;
    Value key;
    bool first = false;
    bool last = false;
  };
  struct Frame {
    const Value* context = nullptr;
    std::optional<Iteration> iteration{};
    std::vector<std::pair<std::string, Value>> params{};
  };
  // Pops what it pushed when the block or partial ends, however it ends.
  template <class T>
  struct Pushed {
    Pushed(std::vector<T>& stack, T item) : m_stack(stack) { m_stack.push_back(std::move(item)); }
    ~Pushed() { m_stack.pop_back(); }
    Pushed(const Pushed&) = delete;
    Pushed& operator=(const Pushed&) = delete;
    std::vector<T>& m_stack;
  };
  using Scope = std::vector<std::pair<std::string_view, const Program*>>;

  // The text is put together here, away from the recursive functions, so that their frames
  // stay small.
  template <class... Parts>
  [[gnu::noinline, gnu::cold]] static std::unexpected<std::string> fail(const Parts&... parts) {
    std::string text;
    ((text += parts), ...);
    return std::unexpected(std::move(text));
  }

  Result<void> program(const Program& nodes, std::string& out) {
    if (m_depth >= kMaxRenderDepth) return fail("blocks and partials nested too deeply");
    ++m_depth;
    struct Leave {
      std::size_t& depth;
      ~Leave() { --depth; }
    } leave{m_depth};
    // The inline partials defined in this program serve all of it, from its start.
    Scope scope;
    for (const Node& node : nodes)
      if (node.kind == NodeKind::inline_partial) scope.emplace_back(node.text, &node.body);
    std::optional<Pushed<Scope>> scoped;
    if (!scope.empty()) scoped.emplace(m_scopes, std::move(scope));
    for (const Node& node : nodes) VELQO_TRY(render(node, out));
    return {};
  }

  Result<void> render(const Node& node, std::string& out) {
    if (++m_steps > kMaxRenderSteps || out.size() > kMaxOutput)
      return fail("the template renders too much");
    switch (node.kind) {
      case NodeKind::text:
        out += node.text;
        return {};
      case NodeKind::value:
        append_text(out, VELQO_TRY(value_of(node.call)));
        return {};
      case NodeKind::block:
        return block(node, out);
      case NodeKind::partial:
        return partial(node, out);
      case NodeKind::inline_partial:
        return {};
      case NodeKind::raw_block: {
        const std::string* name = node.call.name();
        if (name == nullptr || helper_named(*name) != Helper::raw)
          return fail("helper `", node.call.head_text(), "` takes no raw block");
        out += node.text;
        return {};
      }
    }
    return {};
  }

  [[gnu::noinline]] Result<Value> evaluate(const Operand& operand) {
    if (const Path* path = std::get_if<Path>(&operand)) return resolve(*path);
    if (const Value* literal = std::get_if<Value>(&operand)) return *literal;
    return value_of(*std::get<std::unique_ptr<Call>>(operand));
  }

  Result<std::vector<Value>> evaluate_params(const Call& call) {
    std::vector<Value> values;
    values.reserve(call.params.size());
    for (const Operand& p : call.params) values.push_back(VELQO_TRY(evaluate(p)));
    return values;
  }

  Result<std::optional<Value>> hash_value(const Call& call, std::string_view key) {
    for (const auto& [name, operand] : call.hash)
      if (name == key) return std::optional<Value>(VELQO_TRY(evaluate(operand)));
    return std::optional<Value>();
  }

  // A tag or a sub-expression: a helper's result, or the value a path or literal names.
  [[gnu::noinline]] Result<Value> value_of(const Call& call) {
    const std::string* name = call.name();
    const Helper helper = name != nullptr ? helper_named(*name) : Helper::none;
    if (helper == Helper::none) {
      if (!call.params.empty() || !call.hash.empty())
        return fail("helper `", call.head_text(), "` is not defined");
      return evaluate(call.head);
    }
    switch (helper) {
      case Helper::if_:
      case Helper::unless:
      case Helper::each:
      case Helper::with:
        return fail("helper `", *name, "` is a block helper ({{#", *name, " ...}})");
      default:
        return apply(helper, *name, call);
    }
  }

  [[gnu::noinline]] Result<Value> apply(Helper helper, const std::string& name, const Call& call) {
    const std::vector<Value> args = VELQO_TRY(evaluate_params(call));
    auto needs = [&](std::size_t n) -> Result<void> {
      if (args.size() < n) {
        return fail("helper `", name, "` needs ", std::to_string(n),
                    n == 1 ? " argument" : " arguments");
      }
      return {};
    };
    switch (helper) {
      case Helper::lookup:
        VELQO_TRY(needs(2));
        return member(args[0], args[1]);
      case Helper::raw:
        return Value();
      case Helper::log: {
        std::string text;
        for (const Value& arg : args) {
          if (!text.empty()) text += ' ';
          text += as_text(arg);
        }
        core::log::Level level = core::log::Level::info;
        if (auto named = VELQO_TRY(hash_value(call, "level")); named && named->is_string()) {
          const std::string& l = named->as_string();
          if (l == "trace") level = core::log::Level::trace;
          if (l == "debug") level = core::log::Level::debug;
          if (l == "warn") level = core::log::Level::warn;
          if (l == "error") level = core::log::Level::error;
        }
        core::log::logger(kLogTarget).log(level, "{}", text);
        return Value();
      }
      case Helper::eq:
        VELQO_TRY(needs(2));
        return Value(args[0] == args[1]);
      case Helper::ne:
        VELQO_TRY(needs(2));
        return Value(!(args[0] == args[1]));
      case Helper::gt:
      case Helper::gte:
      case Helper::lt:
      case Helper::lte: {
        VELQO_TRY(needs(2));
        const auto a = as_integer(args[0]);
        const auto b = as_integer(args[1]);
        if (!a || !b) {
          return fail("helper `", name, "` compares integers, not ",
                      core::json::describe_unexpected(a ? args[1] : args[0]));
        }
        if (helper == Helper::gt) return Value(*a > *b);
        if (helper == Helper::gte) return Value(*a >= *b);
        if (helper == Helper::lt) return Value(*a < *b);
        return Value(*a <= *b);
      }
      case Helper::and_:
        VELQO_TRY(needs(2));
        return Value(std::all_of(args.begin(), args.end(), truthy));
      case Helper::or_:
        VELQO_TRY(needs(2));
        return Value(std::any_of(args.begin(), args.end(), truthy));
      case Helper::not_:
        VELQO_TRY(needs(1));
        return Value(!truthy(args[0]));
      case Helper::len: {
        VELQO_TRY(needs(1));
        const Value& v = args[0];
        if (v.is_string()) return Value(core::utf8::count_chars(v.as_string()));
        if (v.is_array()) return Value(v.array_size());
        if (v.is_object()) return Value(v.as_object().size());
        return Value(0);
      }
      default:
        return fail("helper `", name, "` is not defined");
    }
  }

  [[gnu::noinline]] Result<void> block(const Node& node, std::string& out) {
    const Call& call = node.call;
    const std::string* name = call.name();
    const Helper helper = name != nullptr ? helper_named(*name) : Helper::none;
    if (helper == Helper::none) return fail("helper `", call.head_text(), "` is not defined");
    switch (helper) {
      case Helper::if_:
      case Helper::unless: {
        if (call.params.empty()) return fail("helper `", *name, "` needs an argument");
        const Value v = VELQO_TRY(evaluate(call.params.front()));
        bool yes = truthy(v);
        if (auto zero = VELQO_TRY(hash_value(call, "includeZero")); zero && truthy(*zero))
          yes = yes || v.is_number();
        if (helper == Helper::unless) yes = !yes;
        return program(yes ? node.body : node.inverse, out);
      }
      case Helper::with: {
        if (call.params.empty()) return fail("helper `with` needs an argument");
        const Value v = VELQO_TRY(evaluate(call.params.front()));
        if (!truthy(v)) return program(node.inverse, out);
        Frame frame{.context = &v};
        if (!node.block_params.empty()) frame.params.emplace_back(node.block_params[0], v);
        Pushed<Frame> pushed(m_frames, std::move(frame));
        return program(node.body, out);
      }
      case Helper::each:
        return each(node, out);
      default: {
        // A value helper as a block: the block when its result is true, else the else part.
        const Value v = VELQO_TRY(apply(helper, *name, call));
        return program(truthy(v) ? node.body : node.inverse, out);
      }
    }
  }

  [[gnu::noinline]] Result<void> each(const Node& node, std::string& out) {
    if (node.call.params.empty()) return fail("helper `each` needs an argument");
    const Value v = VELQO_TRY(evaluate(node.call.params.front()));
    auto iteration = [&](const Value& item, Value key, std::size_t index,
                         std::size_t count) -> Result<void> {
      Frame frame{.context = &item,
                  .iteration = Iteration{
                      .index = index, .key = key, .first = index == 0, .last = index + 1 == count}};
      if (!node.block_params.empty()) frame.params.emplace_back(node.block_params[0], item);
      if (node.block_params.size() > 1) frame.params.emplace_back(node.block_params[1], key);
      Pushed<Frame> pushed(m_frames, std::move(frame));
      return program(node.body, out);
    };
    if (v.is_array() && v.array_size() > 0) {
      const Array items = v.kind() == Kind::bytes ? v.expanded_array() : v.as_array();
      for (std::size_t i = 0; i < items.size(); ++i)
        VELQO_TRY(iteration(items[i], Value(i), i, items.size()));
      return {};
    }
    if (v.is_object() && !v.as_object().empty()) {
      const Object& members = v.as_object();
      for (std::size_t i = 0; i < members.size(); ++i)
        VELQO_TRY(iteration(members[i].value, Value(members[i].key), i, members.size()));
      return {};
    }
    return program(node.inverse, out);
  }

  [[gnu::noinline]] Result<void> partial(const Node& node, std::string& out) {
    const Call& call = node.call;
    const Value named = VELQO_TRY(evaluate(call.head));
    if (!named.is_string()) return fail("a partial's name must be a text");
    const Program* found = find_partial(named.as_string());
    if (found == nullptr) {
      if (node.partial_block) return program(node.body, out);
      return fail("partial `", named.as_string(), "` is not defined");
    }
    if (std::find(m_partials_in_use.begin(), m_partials_in_use.end(), found) !=
        m_partials_in_use.end())
      return fail("partial `", named.as_string(), "` inserts itself");
    Pushed<const Program*> in_use(m_partials_in_use, found);

    if (call.params.empty() && call.hash.empty()) return program(*found, out);
    const Value context = VELQO_TRY(partial_context(call));
    Pushed<Frame> pushed(m_frames, Frame{.context = &context});
    return program(*found, out);
  }

  // The inline partial of that name nearest in scope, else the registered template.
  [[gnu::noinline]] const Program* find_partial(std::string_view name) const {
    for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
      for (auto it = scope->rbegin(); it != scope->rend(); ++it)
        if (it->first == name) return it->second;
    }
    const auto it = m_templates.find(name);
    return it != m_templates.end() ? &it->second->program : nullptr;
  }

  // {{> name context key=value}}: the context given (else the current one) with the key=value
  // arguments as its members.
  [[gnu::noinline]] Result<Value> partial_context(const Call& call) {
    Value context =
        call.params.empty() ? *m_frames.back().context : VELQO_TRY(evaluate(call.params.front()));
    if (call.hash.empty()) return context;
    if (!context.is_object()) context = Value(Object{});
    Object& members = context.as_object();
    for (const auto& [key, operand] : call.hash) {
      Value value = VELQO_TRY(evaluate(operand));
      std::erase_if(members, [&](const Member& m) { return m.key == key; });
      members.push_back(Member{key, std::move(value)});
    }
    return context;
  }

  // The value of a path in the current context; null when nothing is there.
  [[gnu::noinline]] Value resolve(const Path& path) const {
    std::span<const std::string> segments(path.segments);
    if (path.data) {
      if (segments.empty()) return Value();
      if (segments.front() == "root" && path.up == 0) return walk(m_root, segments.subspan(1));
      std::size_t skip = path.up;
      for (auto frame = m_frames.rbegin(); frame != m_frames.rend(); ++frame) {
        if (!frame->iteration) continue;
        if (skip > 0) {
          --skip;
          continue;
        }
        const Iteration& it = *frame->iteration;
        const std::string& field = segments.front();
        Value v;
        if (field == "index") v = Value(it.index);
        if (field == "key") v = it.key;
        if (field == "first") v = Value(it.first);
        if (field == "last") v = Value(it.last);
        return walk(v, segments.subspan(1));
      }
      return Value();
    }
    if (!path.explicit_this && path.up == 0 && !segments.empty()) {
      for (auto frame = m_frames.rbegin(); frame != m_frames.rend(); ++frame) {
        for (const auto& [name, value] : frame->params)
          if (name == segments.front()) return walk(value, segments.subspan(1));
      }
    }
    if (path.up >= m_frames.size()) return Value();
    return walk(*m_frames[m_frames.size() - 1 - path.up].context, segments);
  }

  static Value walk(const Value& start, std::span<const std::string> segments) {
    const Value* at = &start;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const std::string& segment = segments[i];
      if (at->is_object()) {
        at = at->find(segment);
      } else if (at->is_array()) {
        std::size_t index = 0;
        const auto [end, ec] =
            std::from_chars(segment.data(), segment.data() + segment.size(), index);
        if (ec != std::errc() || end != segment.data() + segment.size() ||
            index >= at->array_size())
          return Value();
        if (at->kind() == Kind::bytes)
          return i + 1 == segments.size() ? Value(at->as_bytes()[index]) : Value();
        at = &at->as_array()[index];
      } else {
        return Value();
      }
      if (at == nullptr) return Value();
    }
    return *at;
  }

  // lookup x y: the member y of an object, the element y of a list.
  static Value member(const Value& of, const Value& key) {
    if (key.is_string()) return walk(of, std::span<const std::string>(&key.as_string(), 1));
    if (const auto index = as_integer(key); index && *index >= 0) {
      const std::string text = std::to_string(*index);
      return walk(of, std::span<const std::string>(&text, 1));
    }
    return Value();
  }

  const Templates& m_templates;
  const Value& m_root;
  std::vector<Frame> m_frames;
  std::vector<Scope> m_scopes;
  std::vector<const Program*> m_partials_in_use;
  std::size_t m_depth = 0;
  std::size_t m_steps = 0;
};

}  // namespace

TemplateEngine::TemplateEngine() = default;
TemplateEngine::~TemplateEngine() = default;
TemplateEngine::TemplateEngine(TemplateEngine&&) noexcept = default;
TemplateEngine& TemplateEngine::operator=(TemplateEngine&&) noexcept = default;

core::Result<void> TemplateEngine::register_template(std::string name, std::string_view source) {
  auto program = Parser(source).parse();
  if (!program) return std::unexpected(std::move(program.error()));
  m_templates.insert_or_assign(std::move(name), std::make_shared<const TemplateProgram>(
                                                    TemplateProgram{std::move(*program)}));
  return {};
}

core::Result<std::string> TemplateEngine::render(std::string_view name,
                                                 const core::json::Value& data) const {
  const auto it = m_templates.find(name);
  if (it == m_templates.end())
    return std::unexpected("template `" + std::string(name) + "` is not registered");
  return Renderer(m_templates, data).run(*it->second);
}

}  // namespace velqo::mail
