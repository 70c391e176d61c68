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
      "({kind: 'invoke', name: 'db_query', payload: '{\"sql\":\"x\"}', binary: false,"
      " callback: 9007199254740991, error: 17, token: 't0k', origin: 'https://a.example'})");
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
      evaluate("({kind: 'emit', name: 'window-ready', payload: 'null', callback: 1, error: 2})")
          .get());
  ASSERT_TRUE(emit.has_value()) << emit.error();
  EXPECT_EQ(emit->kind, PageMessage::Kind::emit);
  EXPECT_EQ(emit->token, "");  // no token: not built by the core script
}

TEST_F(PageMessageTest, TextsKeepEmbeddedNuls) {
  auto value = evaluate(
      "({kind: 'invoke', name: 'get_device_id\\u0000', payload: '{}\\u0000x', callback: 1,"
      " error: 2, token: 't\\u0000', origin: '\\u0000'})");
  auto message = read_page_message(value.get());
  ASSERT_TRUE(message.has_value()) << message.error();
  EXPECT_EQ(message->name, std::string("get_device_id\0", 14));
  EXPECT_EQ(message->payload, std::string("{}\0x", 4));
  EXPECT_EQ(message->token, std::string("t\0", 2));
  EXPECT_EQ(message->origin, std::string("\0", 1));

  auto named = read_page_message(
      evaluate("({kind: 'emit', name: '\\u0000window-ready', callback: 1, error: 2})").get());
  ASSERT_TRUE(named.has_value()) << named.error();
  EXPECT_EQ(named->name, std::string("\0window-ready", 13));
}

TEST_F(PageMessageTest, MessagesThatCannotBeAnsweredAreRefused) {
  const char* scripts[] = {
      "'just text'",
      "({name: 'x', callback: 1, error: 2})",                    // no kind
      "({kind: 'call', name: 'x', callback: 1, error: 2})",      // unknown kind
      "({kind: 'invoke', name: 'x', error: 2})",                 // no callback
      "({kind: 'invoke', name: 'x', callback: 1.5, error: 2})",  // not whole
      "({kind: 'invoke', name: 'x', callback: -1, error: 2})",   // negative
      "({kind: 'invoke', name: 'x', callback: '1', error: 2})",  // not a number
      "({kind: 'invoke', name: 'x', callback: 9007199254740992, error: 2})",
      "({kind: 'invoke', name: 42, callback: 1, error: 2})",  // name not a string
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
