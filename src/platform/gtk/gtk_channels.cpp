// Channels: a page passes one to a command, which sends messages over it later; the messages
// wait in the page's record until the page fetches them, and the channel lives until its page
// goes.
#include "platform/gtk/shell_state.hpp"

#include <fmt/format.h>

#include "core/json_write.hpp"

namespace velqo::platform::gtk {

void GtkShell::State::note_live_channels(WindowRecord& record, const Payload& payload) {
  const auto* args = std::get_if<core::json::Value>(&payload);
  if (args == nullptr || !args->is_object()) return;
  for (const core::json::Member& member : args->as_object()) {
    if (!member.value.is_string()) continue;
    auto id = channel_id(member.value.as_string());
    if (!id) continue;
    record.passed_channels.push_back(*id);
    live_channels.lock()->insert(*id);
  }
}

void GtkShell::State::retire_channels(WindowRecord& record) {
  record.channels.clear();
  live_channels.with([&](auto& live) {
    for (std::uint64_t id : record.passed_channels) live.erase(id);
  });
  record.passed_channels.clear();
}

bool GtkShell::State::channel_live(std::uint64_t id) const {
  return live_channels.lock()->contains(id);
}

void GtkShell::State::forget_channels(std::string_view label) {
  std::erase_if(added_channels, [&](const auto& entry) { return entry.second == label; });
}

void GtkShell::State::note_channels(const WindowRecord& added, const Payload& payload) {
  const auto* args = std::get_if<core::json::Value>(&payload);
  if (args == nullptr || !args->is_object()) return;
  for (const core::json::Member& member : args->as_object()) {
    if (!member.value.is_string()) continue;
    if (auto id = channel_id(member.value.as_string())) added_channels[*id] = added.label;
  }
}

WindowRecord* GtkShell::State::channel_target(std::string_view window,
                                              std::uint64_t channel) const {
  if (auto it = added_channels.find(channel); it != added_channels.end()) {
    if (WindowRecord* added = find_view(it->second)) return added;
  }
  return find(window);
}

void GtkShell::State::channel_push(WindowRecord& record, std::uint64_t channel,
                                   ChannelMessage message) {
  auto& waiting = record.channels[channel];
  waiting.push_back(std::move(message));
  if (waiting.size() > 1) return;  // the page has been told already
  evaluate(record, fmt::format("window.velqo&&window.velqo.__shell.channelReady({},{});",
                               core::json::quote(record.origin), channel));
}

void GtkShell::State::channel_fetch(WindowRecord& record, const Payload& payload,
                                    Resolver resolver) {
  const auto* args = std::get_if<core::json::Value>(&payload);
  const core::json::Value* id = args != nullptr ? args->find("channel") : nullptr;
  if (id == nullptr || id->kind() != core::json::Kind::unsigned_int) {
    resolver.reject_text("invalid channel fetch: expected {channel: id}");
    return;
  }
  auto it = record.channels.find(id->as_unsigned());
  if (it == record.channels.end()) {
    resolver.resolve("[]");
    return;
  }
  std::deque<ChannelMessage> waiting = std::move(it->second);
  record.channels.erase(it);
  std::string out = "[";
  for (const ChannelMessage& message : waiting) {
    if (out.size() > 1) out += ',';
    if (const auto* json = std::get_if<std::string>(&message)) {
      out.append("{\"j\":").append(*json).append("}");
    } else {
      const auto& bytes = std::get<core::json::Bytes>(message);
      GCharPtr text(g_base64_encode(bytes.data(), bytes.size()));
      out.append("{\"b\":\"").append(text.get()).append("\"}");
    }
  }
  out += ']';
  resolver.resolve(std::move(out));
}

Result<void> GtkShell::channel_send(std::string_view label, std::uint64_t channel,
                                    ChannelMessage message) {
  if (!m_state->channel_live(channel))
    return std::unexpected("the page that holds channel " + std::to_string(channel) + " has gone");
  if (m_state->on_main_thread()) {
    WindowRecord* record = m_state->channel_target(label, channel);
    if (record == nullptr) return std::unexpected(window_not_found(label));
    m_state->channel_push(*record, channel, std::move(message));
    return {};
  }
  std::weak_ptr<State> weak = m_state;
  m_state->queue(
      [weak, label = std::string(label), channel, message = std::move(message)]() mutable {
        auto state = weak.lock();
        if (!state) return;
        if (WindowRecord* record = state->channel_target(label, channel))
          state->channel_push(*record, channel, std::move(message));
      });
  return {};
}

}  // namespace velqo::platform::gtk
