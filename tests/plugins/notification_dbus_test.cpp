// The notification commands on the GTK desktop against a real session bus: a private
// dbus-daemon, and a small notification service on it that records what it is asked to show.
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/desktop.hpp"
#include "plugin_fixture.hpp"
#include "support/main_loop.hpp"

namespace velqo::test {
namespace {

// A session bus of our own, without service activation: only what the test starts is there.
// GIO's test bus ends its dbus-daemon also when this process dies.
class SessionBus {
 public:
  SessionBus() : m_bus(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    g_test_dbus_up(m_bus);  // also sets DBUS_SESSION_BUS_ADDRESS
  }
  ~SessionBus() {
    g_test_dbus_stop(m_bus);
    g_object_unref(m_bus);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  [[nodiscard]] std::string address() const { return g_test_dbus_get_bus_address(m_bus); }

 private:
  GTestDBus* m_bus;
};

// One Notify call as the service received it.
struct Shown {
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::int32_t expire_timeout = 0;
  friend bool operator==(const Shown&, const Shown&) = default;
};

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// The notification service, on a connection of its own.
class NotificationService {
 public:
  explicit NotificationService(const std::string& address) {
    GError* error = nullptr;
    m_connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (m_connection == nullptr) throw std::runtime_error(error->message);
    m_node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &NotificationService::on_call, nullptr, nullptr, {}};
    m_object =
        g_dbus_connection_register_object(m_connection, "/org/freedesktop/Notifications",
                                          m_node->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (owned == nullptr) throw std::runtime_error(error->message);
    g_variant_unref(owned);
  }
  ~NotificationService() {
    g_dbus_connection_unregister_object(m_connection, m_object);
    g_dbus_node_info_unref(m_node);
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
  }
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  [[nodiscard]] const std::vector<Shown>& shown() const { return m_shown; }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    if (g_strcmp0(method, "Notify") != 0) return;
    const gchar* app_name = nullptr;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body,
                  nullptr, nullptr, &timeout);
    self->m_shown.push_back({app_name, replaces, icon, summary, body, timeout});
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u)", static_cast<guint32>(self->m_shown.size())));
  }

  GDBusConnection* m_connection = nullptr;
  GDBusNodeInfo* m_node = nullptr;
  guint m_object = 0;
  std::vector<Shown> m_shown;
};

class NotificationBusTest : public PluginFixture {
 protected:
  static void SetUpTestSuite() {
    // Before the first use of the session bus in this process, which keeps its connection.
    s_bus = std::make_unique<SessionBus>();
  }
  static void TearDownTestSuite() { s_bus.reset(); }

  NotificationBusTest() { services.desktop = &m_desktop; }

  platform::CallAnswer run(std::string key, std::string_view args) {
    auto pending = shell.call(std::move(key), args);
    EXPECT_TRUE(pump_until(
        [&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return pending.get();
  }

  static inline std::unique_ptr<SessionBus> s_bus;
  platform::gtk::GtkDesktop m_desktop{{.app_name = "Velqo", .window_of = nullptr}};
};

TEST_F(NotificationBusTest, TheServiceShowsWhatThePageSent) {
  NotificationService service(s_bus->address());
  EXPECT_EQ(
      run("plugin:notification|notify",
          R"({"options": {"title": "Done", "body": "3 files copied", "icon": "/opt/velqo/icon one.png"}})"),
      resolved("null"));
  EXPECT_EQ(
      run("plugin:notification|show", R"({"options": {"title": "Mail", "icon": "mail-unread"}})"),
      resolved("null"));
  EXPECT_EQ(run("plugin:notification|notify", R"({"options": {"title": "Plain"}})"),
            resolved("null"));
  const std::vector<Shown> expected = {
      {"Velqo", 0, "file:///opt/velqo/icon%20one.png", "Done", "3 files copied", -1},
      {"Velqo", 0, "mail-unread", "Mail", "", -1},
      {"Velqo", 0, "", "Plain", "", -1},
  };
  EXPECT_EQ(service.shown(), expected);
}

TEST_F(NotificationBusTest, WithoutAServiceTheCallIsRejected) {
  const platform::CallAnswer answer =
      run("plugin:notification|notify", R"({"options": {"title": "Nobody listens"}})");
  EXPECT_EQ(answer.outcome, platform::Outcome::reject);
  EXPECT_TRUE(answer.json.starts_with(R"("the notification could not be shown: )")) << answer.json;
  EXPECT_NE(answer.json.find("org.freedesktop.Notifications"), std::string::npos) << answer.json;
}

}  // namespace
}  // namespace velqo::test
