// The links the program was started with: arguments in a scheme of the deep-link settings.
#include <gtest/gtest.h>

#include "plugin_fixture.hpp"

namespace velqo::plugins {
namespace {

using test::PluginFixture;

class DeepLinkCommands : public PluginFixture {};

TEST_F(DeepLinkCommands, GetCurrentListsTheStartLinks) {
  services.args = {"velqo://not-the-program-path", "--flag1",     "velqo://open/doc?id=7",
                   "/home/user/velqo:notes.txt",   "VELQO:Other", "https://example.com/",
                   "velqo-app://localhost/"};
  EXPECT_EQ(call("plugin:deep-link|get_current", "{}"),
            resolved(R"(["velqo://open/doc?id=7","velqo:Other"])"));
}

TEST_F(DeepLinkCommands, GetCurrentIsNullWithoutLinks) {
  services.args = {"/usr/bin/velqo", "--flag1", "--flag2", "/home/user/file.txt"};
  EXPECT_EQ(call("plugin:deep-link|get_current", "{}"), resolved("null"));
  services.args = {};
  EXPECT_EQ(call("plugin:deep-link|get_current", "{}"), resolved("null"));
}

}  // namespace
}  // namespace velqo::plugins
