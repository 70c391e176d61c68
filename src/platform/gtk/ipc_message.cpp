#include "platform/gtk/ipc_message.hpp"

#include <charconv>
#include <optional>
#include <string_view>

#include "platform/gtk/gobject_ptr.hpp"

namespace velqo::platform::gtk {
namespace {

// Identifiers are whole numbers that a double holds exactly.
constexpr std::uint64_t max_identifier = 9007199254740991;

// Takes the next line off the text; nothing when no line break is left.
std::optional<std::string_view> next_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return line;
}

// A callback identifier as the page's script writes a whole number: decimal digits only.
std::optional<std::uint64_t> identifier(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t number = 0;
  const char* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, number);
  if (error != std::errc() || stop != end || number > max_identifier) return std::nullopt;
  return number;
}

}  // namespace

std::expected<PageMessage, std::string> read_page_message(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value))
    return std::unexpected("the message is not a text");
  // The whole text: a page may put a NUL inside the name, and a C string would end there, so
  // that "get_device_id\0x" would name get_device_id.
  GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
  gsize length = 0;
  const auto* data =
      bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &length)) : nullptr;
  std::string_view rest = data != nullptr ? std::string_view(data, length) : std::string_view();

  PageMessage message;
  const auto kind = next_line(rest);
  if (!kind || kind->empty()) return std::unexpected("the message has no kind");
  if (*kind == "invoke") {
    message.kind = PageMessage::Kind::invoke;
  } else if (*kind == "emit") {
    message.kind = PageMessage::Kind::emit;
  } else {
    return std::unexpected("unknown message kind " + std::string(*kind));
  }
  const auto binary = next_line(rest);
  const auto callback = identifier(next_line(rest));
  const auto error = identifier(next_line(rest));
  if (!binary || !callback || !error)
    return std::unexpected("the message has no callback identifiers");
  message.binary = *binary == "1";
  message.callback = *callback;
  message.error = *error;
  const auto token = next_line(rest);
  const auto origin = next_line(rest);
  const auto payload = next_line(rest);
  if (!token || !origin || !payload)
    return std::unexpected("the message names no command or event");
  message.token = *token;
  message.origin = *origin;
  message.payload = *payload;
  message.name = rest;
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
