#include "gateway/llm/event_stream.hpp"

#include <utility>

#include "core/utf8.hpp"

namespace velqo::gateway::llm {

namespace json = core::json;

namespace {

constexpr std::string_view data_prefix = "data: ";

// The reader ran out of text before the document was complete.
bool ended_early(const json::ParseError& error) {
  return error.message.find("EOF while parsing") != std::string::npos;
}

}  // namespace

json::Value error_object(std::string text) {
  return json::Value(json::Object{{"error", json::Value(std::move(text))},
                                  {"usage", json::Value(json::Object{})}});
}

void EventStreamReader::feed(std::string_view piece, std::vector<json::Value>& out) {
  m_lines.feed(piece, [&](std::string_view bytes, LineEnd end) { line(bytes, end, out); });
}

void EventStreamReader::read_error(std::string_view error, std::vector<json::Value>& out) {
  // What arrived before the failure is read before it is reported, the unfinished last line
  // included: nothing more will complete it.
  m_lines.finish([&](std::string_view bytes, LineEnd end) { line(bytes, end, out); });
  m_log.error("Error reading stream: " + std::string(error));
  out.push_back(error_object(m_log.redactor().text("Stream error: " + std::string(error))));
}

void EventStreamReader::finish(std::vector<json::Value>& out) {
  m_lines.finish([&](std::string_view bytes, LineEnd end) { line(bytes, end, out); });
  if (m_fragments.empty()) return;
  auto parsed = json::parse(m_fragments);
  m_fragments.clear();
  if (parsed) {
    out.push_back(std::move(*parsed));
    return;
  }
  const std::string error = parsed.error().describe();
  m_log.error("Error parsing final buffer: " + error);
  out.push_back(error_object("Final parse error: " + error));
}

void EventStreamReader::line(std::string_view bytes, LineEnd end, std::vector<json::Value>& out) {
  if (end == LineEnd::line_feed && !bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  // Comments, event names, "data:" without its blank and the end marker carry nothing. (A
  // line too short to hold a payload fails the prefix test too.)
  if (!bytes.starts_with(data_prefix) || bytes == "data: [DONE]") return;
  // The payload is read as UTF-8 text, ill-formed bytes replaced by U+FFFD. A document that
  // reads as it came was well-formed throughout (the parser takes no other text), so only one
  // that does not read can need the replacement: it is read again replaced, and what it gives
  // (the document, the error and its position, the fragment kept) is that of the replaced text.
  std::string_view payload = bytes.substr(data_prefix.size());
  auto parsed = json::parse(payload);
  std::string replaced;
  if (!parsed && !core::utf8::is_valid(payload)) {
    replaced = core::utf8::lossy(payload);
    payload = replaced;
    parsed = json::parse(payload);
  }
  if (parsed) {
    m_fragments.clear();
    out.push_back(std::move(*parsed));
    return;
  }
  const std::string error = parsed.error().describe();
  if (!ended_early(parsed.error())) {
    m_log.error("Error parsing chunk: " + error);
    m_fragments.clear();
    out.push_back(error_object("Parse error: " + error));
    return;
  }
  // A payload cut short: it may complete what earlier data lines began.
  m_fragments.append(payload);
  auto joined = json::parse(m_fragments);
  if (joined) {
    m_fragments.clear();
    out.push_back(std::move(*joined));
    return;
  }
  m_log.error("Error parsing chunk: " + error);
}

}  // namespace velqo::gateway::llm
