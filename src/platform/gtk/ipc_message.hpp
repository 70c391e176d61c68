// The messages that the core page script posts to the shell's channel, one per call or emit:
//   {kind: "invoke" | "emit", name, payload, binary, callback, error, token, origin}
// `name` is the command or the event; `payload` is JSON text, or for a binary body (binary
// true) the body in standard Base64; `callback` and `error` are the identifiers of the page's
// resolve and reject functions; `token` and `origin` say which document built the message.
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
