// The messages that the core page script posts to the shell's channel, one per call or emit: one
// text of eight fields, each of the first seven ended by a line break, the name last:
//   kind ("invoke" | "emit"), binary ("1" | "0"), callback, error, token, origin, payload, name
// `name` is the command or the event and may hold any character (line breaks and NULs too); the
// other fields hold no line break. `payload` is JSON text, or for a binary body (binary "1") the
// body in standard Base64; `callback` and `error` are the decimal identifiers of the page's
// resolve and reject functions; `token` and `origin` say which document built the message. One
// text posts and reads faster than an object of eight members.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <jsc/jsc.h>

#include "platform/ipc.hpp"
#include "platform/shell.hpp"

namespace velqo::platform::gtk {

struct PageMessage {
  enum class Kind : std::uint8_t { invoke, emit };
  Kind kind = Kind::invoke;
  std::string name;
  std::string payload;
  bool binary = false;
  std::uint64_t callback = 0;
  std::uint64_t error = 0;
  std::string token;
  std::string origin;
};

// Reads a posted value; the error says what is wrong with it. Such a message cannot be
// answered (it may lack its callbacks) and is dropped.
[[nodiscard]] std::expected<PageMessage, std::string> read_page_message(JSCValue* value);

// The call's arguments: JSON text parsed keeping every member (duplicates included) and byte
// arrays as bytes, or the Base64 body as raw bytes.
[[nodiscard]] Result<Payload> decode_payload(const std::string& text, bool binary);

}  // namespace velqo::platform::gtk
