// One IPC call of a page as the window shell hands it to the program, and the resolver that
// answers it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/json.hpp"

namespace velqo::platform {

// The arguments of a call: normally a JSON value (an object keyed by argument name), or raw
// bytes when the page sent a binary body.
using Payload = std::variant<core::json::Value, core::json::Bytes>;

enum class Outcome { resolve, reject };

// Answers the page's pending call at most once; later answers are ignored. The shell carries
// the answer (JSON text) to the page's resolve or reject callback.
class Resolver {
 public:
  using Send = std::move_only_function<void(Outcome, std::string json)>;

  Resolver() = default;
  explicit Resolver(Send send) : m_send(std::move(send)) {}
  // A moved-from resolver is empty, so it counts as answered and answers nothing.
  Resolver(Resolver&& other) noexcept : m_send(std::exchange(other.m_send, nullptr)) {}
  Resolver& operator=(Resolver&& other) noexcept {
    m_send = std::exchange(other.m_send, nullptr);
    return *this;
  }

  void resolve(std::string json) { answer(Outcome::resolve, std::move(json)); }
  void reject(std::string json) { answer(Outcome::reject, std::move(json)); }
  // Rejects with the text as a JSON string, the form of every failure of this program.
  void reject_text(std::string_view text);

  [[nodiscard]] bool answered() const { return !m_send; }

 private:
  void answer(Outcome outcome, std::string json) {
    if (!m_send) return;
    auto send = std::move(m_send);
    m_send = nullptr;
    send(outcome, std::move(json));
  }
  Send m_send;
};

struct Invocation {
  std::string command;
  Payload payload;
  // Label of the window whose page made the call; absent when the caller is not in a window.
  std::optional<std::string> window;
  std::string webview;
  // Origin of the calling page, e.g. "https://app.example.com" or "velqo://localhost".
  std::string origin;
  bool top_frame = true;
  Resolver resolver;
};

// A plugin command ("plugin:<plugin>|<command>") that passed the shell's grant check. The call's
// command is the whole key.
struct PluginInvocation {
  Invocation call;
  // The full URL of the calling document.
  std::string page_url;
  // The command scope of the grant that admitted the call; absent when it names none.
  std::optional<std::uint64_t> scope_id;
};

// Receives every admitted plugin call. True when it took the call (it is then answered exactly
// once); false leaves the call untouched for the shell, which rejects it.
using PluginHandler = std::function<bool(PluginInvocation&&)>;

// The text by which a page passes a channel to a command: "__CHANNEL__:<id>".
inline constexpr std::string_view channel_prefix = "__CHANNEL__:";

// The channel id in such a text, or nothing.
[[nodiscard]] std::optional<std::uint64_t> channel_id(std::string_view text);

}  // namespace velqo::platform
