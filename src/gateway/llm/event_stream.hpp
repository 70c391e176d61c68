// Reads a streamed chat-completions body: server-sent-event lines, of which only "data: "
// lines count, each holding one JSON document. Network reads may cut the body anywhere; a line
// left unfinished by one read is completed by the next, so a line (and a UTF-8 character in it)
// is always read whole. Payloads that are themselves cut short across data lines are collected
// in a fragment buffer until they read as JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/http/line_reader.hpp"
#include "core/json.hpp"
#include "gateway/llm/client_log.hpp"

namespace velqo::gateway::llm {

// {"error": text, "usage": {}}: what the request hands on in place of a failure.
[[nodiscard]] core::json::Value error_object(std::string text);

class EventStreamReader {
 public:
  explicit EventStreamReader(const ClientLog& log) : m_log(log) {}

  // A piece of the body as it arrived; appends the documents (and error objects) it completes.
  void feed(std::string_view piece, std::vector<core::json::Value>& out);
  // The body could not be read further: reads the unfinished last line, then reports the error.
  void read_error(std::string_view error, std::vector<core::json::Value>& out);
  // The body is over: reads the unfinished last line and whatever the fragment buffer holds.
  void finish(std::vector<core::json::Value>& out);

 private:
  using LineEnd = core::http::LineReader::End;
  void line(std::string_view bytes, LineEnd end, std::vector<core::json::Value>& out);

  const ClientLog& m_log;
  core::http::LineReader m_lines;
  std::string m_fragments;  // payloads of data lines that ended before their document did
};

}  // namespace velqo::gateway::llm
