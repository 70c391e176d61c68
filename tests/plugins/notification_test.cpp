// The notification commands with the headless desktop: what reaches the notification service,
// the permission answers, and the phone-only commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_fixture.hpp"

namespace velqo::test {
namespace {

using platform::Notification;
using NotificationTest = DesktopFixture;

TEST_F(NotificationTest, NotifyAndShowHandTheNotificationToTheDesktop) {
  EXPECT_EQ(
      call(
          "plugin:notification|notify",
          R"({"options": {"title": "Done", "body": "3 files copied", "icon": "/opt/velqo/icon.png", "sound": "bell"}})"),
      resolved("null"));
  EXPECT_EQ(call("plugin:notification|show", R"({"options": {"title": "Only a title"}})"),
            resolved("null"));
  const std::vector<Notification> expected = {
      {.title = "Done", .body = "3 files copied", .icon = "/opt/velqo/icon.png"},
      {.title = "Only a title", .body = "", .icon = std::nullopt},
  };
  EXPECT_EQ(desktop.notifications(), expected);
}

TEST_F(NotificationTest, AFailureOfTheServiceRejectsTheCall) {
  desktop.fail_notifications("the notification could not be shown: no service");
  EXPECT_EQ(call("plugin:notification|notify", R"({"options": {"title": "t"}})"),
            rejected("the notification could not be shown: no service"));
  EXPECT_TRUE(desktop.notifications().empty());
}

TEST_F(NotificationTest, ANotificationNeedsATitle) {
  EXPECT_EQ(call("plugin:notification|notify", R"({"options": {"body": "b"}})"),
            rejected("invalid args `options` for command `plugin:notification|notify`: missing "
                     "field `title`"));
  EXPECT_EQ(call("plugin:notification|notify", "{}"),
            rejected("invalid args `options` for command `plugin:notification|notify`: command "
                     "plugin:notification|notify missing required key options"));
  EXPECT_TRUE(desktop.notifications().empty());
}

TEST_F(NotificationTest, PermissionIsGranted) {
  EXPECT_EQ(call("plugin:notification|is_permission_granted", "{}"), resolved("true"));
  EXPECT_EQ(call("plugin:notification|request_permission", "{}"), resolved(R"("granted")"));
  EXPECT_EQ(call("plugin:notification|permission_state", "{}"), resolved(R"("granted")"));
  EXPECT_EQ(call("plugin:notification|check_permissions", "{}"),
            resolved(R"({"display":"granted"})"));
}

TEST_F(NotificationTest, PhoneOnlyCommandsAreNotSupported) {
  for (const char* command :
       {"batch", "cancel", "create_channel", "delete_channel", "get_active", "get_pending",
        "list_channels", "register_action_types", "register_listener", "remove_active"}) {
    EXPECT_EQ(call(std::string("plugin:notification|") + command, "{}"),
              rejected("not supported on this platform"))
        << command;
  }
  EXPECT_TRUE(desktop.notifications().empty());
}

}  // namespace
}  // namespace velqo::test
