// Events: to the pages that may hear the program and to the program's own listeners; and scripts
// evaluated in a window's page.
#include "platform/gtk/shell_state.hpp"

#include <fmt/format.h>

#include "core/json_write.hpp"

namespace velqo::platform::gtk {

std::vector<std::shared_ptr<const EventHandler>> GtkShell::State::listeners_of(
    std::string_view name) {
  const auto registered = listeners.lock();
  std::vector<std::shared_ptr<const EventHandler>> handlers;
  for (const Listener& listener : *registered) {
    if (listener.name == name) handlers.push_back(listener.handler);
  }
  return handlers;
}

void GtkShell::State::deliver_event(const std::string& name, const std::string& payload,
                                    Listeners listeners) {
  const std::string quoted_name = core::json::quote(name);
  const std::string quoted_payload = core::json::quote(payload);
  std::vector<WindowRecord*> targets;
  for (const auto& [label, record] : windows) {
    if (admitted(*record, true)) targets.push_back(record.get());
  }
  for (WindowRecord* record : targets) {
    evaluate(*record, fmt::format("window.velqo&&window.velqo.__shell.dispatch({},{},{});",
                                  core::json::quote(record->origin), quoted_name, quoted_payload));
  }
  if (listeners == Listeners::skip) return;
  for (const auto& handler : listeners_of(name)) {
    try {
      (*handler)(payload);
    } catch (const std::exception& e) {
      log().error("listener of event {} failed: {}", name, e.what());
    }
  }
}

namespace {

// On the main thread at once; from any other thread, on the main loop while the shell lives.
void post_event(const std::shared_ptr<GtkShell::State>& state, std::string_view name,
                std::string payload_json, Listeners listeners) {
  if (state->on_main_thread()) {
    state->deliver_event(std::string(name), payload_json, listeners);
    return;
  }
  std::weak_ptr<GtkShell::State> weak = state;
  state->queue([weak, event = std::string(name), payload = std::move(payload_json), listeners] {
    if (auto alive = weak.lock()) alive->deliver_event(event, payload, listeners);
  });
}

}  // namespace

Result<void> GtkShell::emit(std::string_view name, std::string payload_json) {
  if (auto legal = check_event_name(name); !legal) return legal;
  post_event(m_state, name, std::move(payload_json), Listeners::run);
  return {};
}

Result<void> GtkShell::emit_to(std::string_view target, std::string_view name,
                               std::string payload_json) {
  if (auto legal = check_event_name(name); !legal) return legal;
  if (!has_window(target)) return std::unexpected("window not found: " + std::string(target));
  // The pages keep their listeners themselves and hear events of every target.
  post_event(m_state, name, std::move(payload_json), Listeners::skip);
  return {};
}

void GtkShell::listen(std::string name, EventHandler handler) {
  m_state->listeners.lock()->push_back(
      {std::move(name), std::make_shared<const EventHandler>(std::move(handler))});
}

Result<void> GtkShell::eval(std::string_view label, std::string_view script) {
  if (m_state->on_main_thread()) {
    WindowRecord* record = m_state->find(label);
    if (record == nullptr) return std::unexpected(window_not_found(label));
    m_state->evaluate(*record, script);
    return {};
  }
  if (!has_window(label)) return std::unexpected(window_not_found(label));
  std::weak_ptr<State> weak = m_state;
  m_state->queue([weak, name = std::string(label), text = std::string(script)] {
    auto state = weak.lock();
    if (!state) return;
    if (WindowRecord* record = state->find(name)) state->evaluate(*record, text);
  });
  return {};
}

}  // namespace velqo::platform::gtk
