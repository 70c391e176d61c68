// Notifications through the desktop's notification service: the Notify method of
// org.freedesktop.Notifications on the session bus, called without waiting for the answer.
#include <gio/gio.h>

#include <memory>
#include <utility>

#include "core/utf8.hpp"
#include "platform/gtk/desktop_parts.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace velqo::platform::gtk::desktop_parts {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct PendingNotify {
  std::string app_name;
  Notification notification;
  Done done;
};

// The service takes a themed icon name or a file URI.
std::string icon_text(const std::optional<std::string>& icon) {
  if (!icon || icon->empty()) return {};
  if (g_path_is_absolute(icon->c_str())) {
    GCharPtr uri(g_filename_to_uri(icon->c_str(), nullptr, nullptr));
    if (uri) return uri.get();
  }
  return core::utf8::lossy(*icon, core::utf8::Replace::each_byte, core::utf8::Nul::fault);
}

std::string failed(std::string_view what, const GError* error) {
  return std::string(what) + (error != nullptr ? std::string(": ") + error->message : "");
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  GErrorPtr error(raw);
  if (reply == nullptr) {
    pending->done(std::unexpected(failed("the notification could not be shown", error.get())));
    return;
  }
  g_variant_unref(reply);
  pending->done({});
}

void on_bus(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus = adopt(g_bus_get_finish(result, &raw));
  GErrorPtr error(raw);
  if (!bus) {
    pending->done(std::unexpected(failed("the session bus is not available", error.get())));
    return;
  }
  const Notification& n = pending->notification;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* parameters = g_variant_new(
      "(susssasa{sv}i)",
      core::utf8::lossy(pending->app_name, core::utf8::Replace::each_byte, core::utf8::Nul::fault)
          .c_str(),
      guint32{0}, icon_text(n.icon).c_str(),
      core::utf8::lossy(n.title, core::utf8::Replace::each_byte, core::utf8::Nul::fault).c_str(),
      core::utf8::lossy(n.body, core::utf8::Replace::each_byte, core::utf8::Nul::fault).c_str(),
      &actions, &hints, gint32{-1});
  g_dbus_connection_call(bus.get(), kService, kPath, kService, "Notify", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &on_notified,
                         pending.release());
}

}  // namespace

void notify(const std::string& app_name, Notification notification, Done done) {
  auto pending = std::make_unique<PendingNotify>();
  pending->app_name = app_name;
  pending->notification = std::move(notification);
  pending->done = std::move(done);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, pending.release());
}

}  // namespace velqo::platform::gtk::desktop_parts
