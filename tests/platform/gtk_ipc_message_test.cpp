// Reading the core script's messages (built by a real JavaScript engine) and their payloads.
#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/ipc_message.hpp"

namespace velqo::platform::gtk {
namespace {

class PageMessageTest : public ::testing::Test {
 protected:
  GObjectPtr<JSCValue> evaluate(const char* script) {
    return adopt(jsc_context_evaluate(context.get(), script, -1));
  }
  GObjectPtr<JSCContext> context = adopt(jsc_context_new());
};

TEST_F(PageMessageTest, ReadsEveryField) {
  auto value = evaluate(
      "['invoke', '0', 9007199254740991, 17, 't0k', 'https://a.example', '{\"sql\":\"x\"}',"
      " 'db_query'].join('\\n')");
  auto message = read_page_message(value.get());
  ASSERT_TRUE(message.has_value()) << message.error();
  EXPECT_EQ(message->kind, PageMessage::Kind::invoke);
  EXPECT_EQ(message->name, "db_query");
  EXPECT_EQ(message->payload, R"({"sql":"x"})");
  EXPECT_FALSE(message->binary);
  EXPECT_EQ(message->callback, 9007199254740991u);
  EXPECT_EQ(message->error, 17u);
  EXPECT_EQ(message->token, "t0k");
  EXPECT_EQ(message->origin, "https://a.example");

  auto emit = read_page_message(
      evaluate("['emit', '0', 1, 2, '', '', 'null', 'window-ready'].join('\\n')").get());
  ASSERT_TRUE(emit.has_value()) << emit.error();
  EXPECT_EQ(emit->kind, PageMessage::Kind::emit);
  EXPECT_EQ(emit->token, "");  // no token: not built by the core script

  auto binary = read_page_message(
      evaluate("['invoke', '1', 1, 2, 't', 'o', 'AP8=', 'plugin:fs|write'].join('\\n')").get());
  ASSERT_TRUE(binary.has_value()) << binary.error();
  EXPECT_TRUE(binary->binary);
  EXPECT_EQ(binary->payload, "AP8=");
}

TEST_F(PageMessageTest, TextsKeepEmbeddedNuls) {
  auto value = evaluate(
      "['invoke', '0', 1, 2, 't\\u0000', '\\u0000', '{}\\u0000x', 'get_device_id\\u0000']"
      ".join('\\n')");
  auto message = read_page_message(value.get());
  ASSERT_TRUE(message.has_value()) << message.error();
  EXPECT_EQ(message->name, std::string("get_device_id\0", 14));
  EXPECT_EQ(message->payload, std::string("{}\0x", 4));
  EXPECT_EQ(message->token, std::string("t\0", 2));
  EXPECT_EQ(message->origin, std::string("\0", 1));

  // The name is the rest of the text, line breaks included.
  auto named = read_page_message(
      evaluate("['emit', '0', 1, 2, '', '', 'null', '\\u0000window\\nready'].join('\\n')").get());
  ASSERT_TRUE(named.has_value()) << named.error();
  EXPECT_EQ(named->name, std::string("\0window\nready", 13));
  EXPECT_EQ(named->payload, "null");
}

TEST_F(PageMessageTest, MessagesThatCannotBeAnsweredAreRefused) {
  const char* scripts[] = {
      "({kind: 'invoke', name: 'x', callback: 1, error: 2})",  // not a text
      "'just text'",
      "['', '0', 1, 2, 't', 'o', '{}', 'x'].join('\\n')",            // no kind
      "['call', '0', 1, 2, 't', 'o', '{}', 'x'].join('\\n')",        // unknown kind
      "['invoke', '0', '', 2, 't', 'o', '{}', 'x'].join('\\n')",     // no callback
      "['invoke', '0', 1.5, 2, 't', 'o', '{}', 'x'].join('\\n')",    // not whole
      "['invoke', '0', -1, 2, 't', 'o', '{}', 'x'].join('\\n')",     // negative
      "['invoke', '0', 'one', 2, 't', 'o', '{}', 'x'].join('\\n')",  // not a number
      "['invoke', '0', 1e21, 2, 't', 'o', '{}', 'x'].join('\\n')",   // not decimal digits
      "['invoke', '0', 9007199254740992, 2, 't', 'o', '{}', 'x'].join('\\n')",
      "['invoke', '0', 1, 2, 't', 'o'].join('\\n')",  // no payload and no name
  };
  for (const char* script : scripts) {
    EXPECT_FALSE(read_page_message(evaluate(script).get()).has_value()) << script;
  }
}

TEST(DecodePayload, JsonKeepsDuplicatesAndByteArrays) {
  auto payload = decode_payload(R"({"a":1,"a":2,"data":[0,255,7]})", false);
  ASSERT_TRUE(payload.has_value());
  const auto& value = std::get<core::json::Value>(*payload);
  ASSERT_EQ(value.as_object().size(), 3u);
  EXPECT_EQ(value.as_object()[0].key, "a");
  EXPECT_EQ(value.as_object()[1].key, "a");
  EXPECT_EQ(value.find("data")->kind(), core::json::Kind::bytes);
}

TEST(DecodePayload, BinaryBodiesAreBase64) {
  auto payload = decode_payload("AP8HAA==", true);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(std::get<core::json::Bytes>(*payload), (core::json::Bytes{0, 255, 7, 0}));
  auto empty = decode_payload("", true);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(std::get<core::json::Bytes>(*empty).empty());
}

TEST(DecodePayload, TextThatIsNotJsonIsRefused) {
  auto payload = decode_payload("{\"a\":", false);
  ASSERT_FALSE(payload.has_value());
  EXPECT_TRUE(payload.error().starts_with("invalid IPC payload: ")) << payload.error();
}

}  // namespace
}  // namespace velqo::platform::gtk
