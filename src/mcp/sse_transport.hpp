// MCP over HTTP with server-sent events (protocol "2024-11-05"): the client holds the server's
// event stream open (GET), learns from its first "endpoint" event where to post its messages,
// then posts each message there and receives the answers as "message" events on the stream.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "mcp/client.hpp"

namespace velqo::mcp {

// One event of an event stream.
struct SseEvent {
  std::string type = "message";
  std::string data;
};

// Turns the lines of an event stream into events: "event:" names the type, "data:" lines are
// joined with line feeds, a blank line ends the event, lines starting with ":" are comments.
class SseEventReader {
 public:
  // One line without its line feed (a carriage return before it is dropped here).
  template <class F>
  void line(std::string_view text, F&& on_event) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) {
      if (m_has_data) {
        if (!m_event.data.empty() && m_event.data.back() == '\n') m_event.data.pop_back();
        on_event(m_event);
      }
      m_event = {};
      m_has_data = false;
      return;
    }
    if (text.front() == ':') return;
    const std::size_t colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "event") {
      m_event.type = value.empty() ? "message" : std::string(value);
    } else if (field == "data") {
      m_event.data.append(value);
      m_event.data.push_back('\n');
      m_has_data = true;
    }
  }

 private:
  SseEvent m_event;
  bool m_has_data = false;
};

// The address an "endpoint" event names, resolved against the stream's URL; refused unless it
// has the stream's origin (a server may not send our messages elsewhere).
[[nodiscard]] std::expected<std::string, std::string> resolve_endpoint(std::string_view stream_url,
                                                                       std::string_view endpoint);

// Opens the event stream and waits (until the time limit) for the endpoint event.
[[nodiscard]] std::expected<std::unique_ptr<Transport>, std::string> open_sse_transport(
    const std::string& url, std::chrono::milliseconds timeout);

}  // namespace velqo::mcp
