// The IPC bridge: the messages that the pages' core script posts, checked against the token,
// the page's origin and the grants, handed to the program's commands or the plugins, and the
// answers carried back to the page's callbacks.
#include "platform/gtk/shell_state.hpp"

#include <fmt/format.h>

#include "config/admission.hpp"
#include "core/json.hpp"
#include "core/json_write.hpp"

namespace velqo::platform::gtk {

namespace {

std::string not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace

bool GtkShell::State::admitted(const WindowRecord& record, bool top_document) const {
  if (record.host != nullptr) return false;
  return config::admits_own_command(record.label, record.origin, top_document, trusted);
}

void GtkShell::State::evaluate(WindowRecord& record, std::string_view script) {
  webkit_web_view_evaluate_javascript(record.view.get(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void GtkShell::State::answer(std::uint64_t window_id, std::uint64_t id, const std::string& json) {
  WindowRecord* record = find_id(window_id);
  if (record == nullptr) return;  // the window has closed; nobody waits any more
  evaluate(*record, fmt::format("window.velqo&&window.velqo.__shell.receive({},{});", id,
                                core::json::quote(json)));
}

Resolver GtkShell::State::resolver_for(std::uint64_t window_id, std::uint64_t callback,
                                       std::uint64_t error) {
  std::weak_ptr<State> weak = weak_from_this();
  return Resolver([weak, window_id, callback, error](Outcome outcome, std::string json) {
    auto self = weak.lock();
    if (!self) return;
    const std::uint64_t id = outcome == Outcome::resolve ? callback : error;
    if (self->on_main_thread()) {
      self->answer(window_id, id, json);
      return;
    }
    self->queue([weak, window_id, id, json = std::move(json)] {
      if (auto state = weak.lock()) state->answer(window_id, id, json);
    });
  });
}

void GtkShell::State::handle_message(WindowRecord& record, JSCValue* value) {
  auto message = read_page_message(value);
  if (!message) {
    log().error("window {}: unreadable page message: {}", record.label, message.error());
    return;
  }
  // Only the core script of the document now in the top frame knows the token and sends its
  // own origin: a sub-frame posting to the channel, or a page that has since been replaced,
  // is not the top document.
  const bool top_document = message->token == token && message->origin == record.origin;
  Resolver resolver = resolver_for(record.id, message->callback, message->error);
  if (message->kind == PageMessage::Kind::emit) {
    page_emit(record, *message, top_document, std::move(resolver));
    return;
  }
  invoke(record, *message, top_document, std::move(resolver));
}

void GtkShell::State::invoke(WindowRecord& record, PageMessage& message, bool top_document,
                             Resolver resolver) {
  if (message.name.starts_with("plugin:")) {
    plugin_call(record, message, top_document, std::move(resolver));
    return;
  }
  if (!admitted(record, top_document)) {
    resolver.reject_text(not_allowed(message.name));
    return;
  }
  auto payload = decode_payload(message.payload, message.binary);
  if (!payload) {
    resolver.reject_text(payload.error());
    return;
  }
  Invocation call{
      .command = std::move(message.name),
      .payload = std::move(*payload),
      .window = record.label,
      .webview = record.label,
      .origin = record.origin,
      .top_frame = top_document,
      .resolver = std::move(resolver),
  };
  const std::string command = call.command;
  try {
    deliver_invocation(options.invoke, std::move(call));
  } catch (const std::exception& e) {
    log().error("command {} failed in its handler: {}", command, e.what());
  }
}

void GtkShell::State::plugin_call(WindowRecord& record, PageMessage& message, bool top_document,
                                  Resolver resolver) {
  if (!top_document) {
    resolver.reject_text(not_allowed(message.name));
    return;
  }
  auto grant =
      options.context->capabilities.check(message.name, record.window_label(), record.page_url);
  if (!grant) {
    resolver.reject_text(grant.error());
    return;
  }
  if (window_command(record, message.name, resolver)) return;
  auto payload = decode_payload(message.payload, message.binary);
  if (!payload) {
    resolver.reject_text(payload.error());
    return;
  }
  note_live_channels(record, *payload);
  if (record.host != nullptr) note_channels(record, *payload);
  if (message.name == config::channel_fetch_command) {
    channel_fetch(record, *payload, std::move(resolver));
    return;
  }
  PluginInvocation call{
      .call =
          Invocation{
              .command = message.name,
              .payload = std::move(*payload),
              .window = record.window_label(),
              .webview = record.label,
              .origin = record.origin,
              .top_frame = true,
              .resolver = std::move(resolver),
          },
      .page_url = record.page_url,
      .scope_id = *grant != nullptr ? (*grant)->scope_id : std::nullopt,
  };
  try {
    if (options.plugins && options.plugins(std::move(call))) return;
  } catch (const std::exception& e) {
    log().error("command {} failed in its handler: {}", message.name, e.what());
    return;
  }
  call.call.resolver.reject_text("Command " + message.name + " not found");
}

void GtkShell::State::page_emit(WindowRecord& record, const PageMessage& message, bool top_document,
                                Resolver resolver) {
  constexpr std::string_view key = "plugin:event|emit";
  if (!top_document ||
      !options.context->capabilities.check(key, record.window_label(), record.page_url)) {
    resolver.reject_text(not_allowed(key));
    return;
  }
  if (auto legal = check_event_name(message.name); !legal) {
    resolver.reject_text(legal.error());
    return;
  }
  if (auto parsed = core::json::parse(message.payload); !parsed) {
    resolver.reject_text("invalid event payload: " + parsed.error().describe());
    return;
  }
  deliver_event(message.name, message.payload);
  resolver.resolve("null");
}

void GtkShell::State::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                        gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->state->handle_message(*record, webkit_javascript_result_get_js_value(result));
}

}  // namespace velqo::platform::gtk
