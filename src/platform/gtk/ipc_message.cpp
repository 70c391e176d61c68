#include "platform/gtk/ipc_message.hpp"

#include <cmath>
#include <optional>

#include "platform/gtk/gobject_ptr.hpp"

namespace velqo::platform::gtk {
namespace {

// Identifiers are whole numbers that a double holds exactly.
constexpr double max_identifier = 9007199254740991.0;

GObjectPtr<JSCValue> property(JSCValue* object, const char* name) {
  return adopt(jsc_value_object_get_property(object, name));
}

// The whole string: a page may put a NUL inside it, and a C string would end there, so that
// "get_device_id\0x" would name get_device_id.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
  auto value = property(object, name);
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  GBytesPtr bytes(jsc_value_to_string_as_bytes(value.get()));
  if (!bytes) return std::nullopt;
  gsize length = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &length));
  if (data == nullptr) return std::string();
  return std::string(data, length);
}

std::optional<std::uint64_t> identifier_member(JSCValue* object, const char* name) {
  auto value = property(object, name);
  if (!value || !jsc_value_is_number(value.get())) return std::nullopt;
  const double number = jsc_value_to_double(value.get());
  if (!std::isfinite(number) || number < 0 || number > max_identifier ||
      std::floor(number) != number)
    return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

}  // namespace

std::expected<PageMessage, std::string> read_page_message(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_object(value))
    return std::unexpected("the message is not an object");
  PageMessage message;
  auto kind = string_member(value, "kind");
  if (!kind) return std::unexpected("the message has no kind");
  if (*kind == "invoke") {
    message.kind = PageMessage::Kind::invoke;
  } else if (*kind == "emit") {
    message.kind = PageMessage::Kind::emit;
  } else {
    return std::unexpected("unknown message kind " + *kind);
  }
  auto callback = identifier_member(value, "callback");
  auto error = identifier_member(value, "error");
  if (!callback || !error) return std::unexpected("the message has no callback identifiers");
  message.callback = *callback;
  message.error = *error;
  auto name = string_member(value, "name");
  if (!name) return std::unexpected("the message names no command or event");
  message.name = std::move(*name);
  message.payload = string_member(value, "payload").value_or("");
  if (auto binary = property(value, "binary"); binary && jsc_value_is_boolean(binary.get()))
    message.binary = jsc_value_to_boolean(binary.get()) != FALSE;
  message.token = string_member(value, "token").value_or("");
  message.origin = string_member(value, "origin").value_or("");
  return message;
}

Result<Payload> decode_payload(const std::string& text, bool binary) {
  if (binary) {
    gsize length = 0;
    GCharPtr data(reinterpret_cast<char*>(g_base64_decode(text.c_str(), &length)));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.get());
    return Payload(core::json::Bytes(bytes, bytes + length));
  }
  auto value = core::json::parse(text);
  if (!value) return std::unexpected("invalid IPC payload: " + value.error().describe());
  return Payload(std::move(*value));
}

}  // namespace velqo::platform::gtk
