// The lines of a body that arrives in pieces (an event stream, a child's standard output).
// Reads may cut the body anywhere; a line left unfinished by one piece is completed by the next,
// so a line (and a UTF-8 character in it) is always handed on whole.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace velqo::core::http {

class LineReader {
 public:
  enum class End : bool { line_feed, end_of_body };

  // Calls on_line(line, End::line_feed) for every line the piece completes, without its line
  // feed (a carriage return before it stays, for the caller to judge).
  template <class F>
  void feed(std::string_view piece, F&& on_line) {
    std::size_t start = 0;
    for (std::size_t lf = piece.find('\n'); lf != std::string_view::npos;
         lf = piece.find('\n', start)) {
      const std::string_view head = piece.substr(start, lf - start);
      start = lf + 1;
      if (m_partial.empty()) {
        on_line(head, End::line_feed);
        continue;
      }
      m_partial.append(head);
      const std::string whole = std::exchange(m_partial, {});
      on_line(std::string_view(whole), End::line_feed);
    }
    m_partial.append(piece.substr(start));
  }

  // The body is over: hands on the unfinished last line, if any, as End::end_of_body.
  template <class F>
  void finish(F&& on_line) {
    if (m_partial.empty()) return;
    const std::string last = std::exchange(m_partial, {});
    on_line(std::string_view(last), End::end_of_body);
  }

 private:
  std::string m_partial;
};

}  // namespace velqo::core::http
