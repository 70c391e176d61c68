// Streamed fetches against the local server: the events of each outcome in order, text split
// inside a character, aborting at once, cleanup, the time limit and a reused stream id.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net_fixture.hpp"

namespace velqo::test {
namespace {

using core::json::Value;
using namespace std::chrono_literals;

const std::string ok_answer = R"({"success":true,"error":null})";

class NetStream : public NetFixture {
 protected:
  platform::CallAnswer start(const std::string& id, const std::string& url,
                             std::string_view options = "") {
    std::string args =
        R"({"streamId":")" + id + R"(","url":)" + core::json::Writer().value(url).str();
    if (!options.empty()) args += R"(,"options":)" + std::string(options);
    return call("net_stream_fetch", args + "}");
  }
  // The events of one stream, in order: "response" or the chunk text, and the final error
  // ("end:" and the text, or "end:null").
  std::vector<std::string> story(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& event : shell.events()) {
      const Value payload = parsed(event.payload);
      if (text_of(payload, "stream_id") != id) continue;
      if (event.name == "stream-response") {
        out.push_back("response " + std::to_string(payload.find("status")->as_unsigned()));
      } else if (!payload.find("done")->as_bool()) {
        out.push_back(text_of(payload, "chunk"));
      } else {
        const Value* error = payload.find("error");
        out.push_back("end:" + (error->is_null() ? std::string("null") : error->as_string()));
      }
    }
    return out;
  }
  bool ended(const std::string& id) const {
    const auto s = story(id);
    return !s.empty() && s.back().starts_with("end:");
  }
  std::string end_of(const std::string& id) {
    EXPECT_TRUE(wait_until([&] { return ended(id); })) << id;
    const auto s = story(id);
    return s.empty() ? std::string() : s.back();
  }
  // The body texts joined.
  std::string joined(const std::string& id) const {
    std::string out;
    for (const std::string& part : story(id))
      if (!part.starts_with("response ") && !part.starts_with("end:")) out += part;
    return out;
  }
};

TEST_F(NetStream, AnEventStreamArrivesAsAResponseItsPiecesAndOneFinalChunk) {
  ASSERT_EQ(start("sse", server_url("/sse?n=3")), resolved(ok_answer));
  EXPECT_EQ(end_of("sse"), "end:null");
  const auto s = story("sse");
  EXPECT_EQ(s.front(), "response 200");
  EXPECT_EQ(joined("sse"), "data: {\"n\":0}\n\ndata: {\"n\":1}\n\ndata: {\"n\":2}\n\n");
  EXPECT_EQ(joined("sse"), curl_body({server_url("/sse?n=3")}));

  const auto responses = events("stream-response");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(keys_of(responses[0]), (std::vector<std::string>{"stream_id", "ok", "status",
                                                             "status_text", "headers", "url"}));
  EXPECT_TRUE(responses[0].find("ok")->as_bool());
  EXPECT_EQ(text_of(responses[0], "status_text"), "OK");
  EXPECT_EQ(text_of(*responses[0].find("headers"), "content-type"), "text/event-stream");
  EXPECT_EQ(text_of(responses[0], "url"), server_url("/sse?n=3"));
  const auto chunks = events("stream-chunk");
  EXPECT_EQ(keys_of(chunks.back()),
            (std::vector<std::string>{"stream_id", "chunk", "done", "error"}));
  EXPECT_EQ(shell.events().back().payload,
            R"({"stream_id":"sse","chunk":"","done":true,"error":null})");

  // The Accept header asks for an event stream first; the page's own comes as a second line.
  ASSERT_EQ(start("echo", server_url("/echo"), R"({"headers":{"accept":"x/y"}})"),
            resolved(ok_answer));
  EXPECT_EQ(end_of("echo"), "end:null");
  const Value echo = parsed(joined("echo"));
  std::vector<std::string> accept;
  for (const Value& pair : echo.find("headers")->as_array())
    if (pair.as_array()[0].as_string() == "Accept" || pair.as_array()[0].as_string() == "accept")
      accept.push_back(pair.as_array()[1].as_string());
  EXPECT_EQ(accept, (std::vector<std::string>{
                        "text/event-stream, application/json, text/plain, */*", "x/y"}));
}

TEST_F(NetStream, AStatusOutsideTwoHundredsEndsAfterTheResponseWithoutTheBody) {
  ASSERT_EQ(start("denied", server_url("/status/401")), resolved(ok_answer));
  EXPECT_EQ(end_of("denied"), "end:HTTP 401: Unauthorized");
  EXPECT_EQ(story("denied"),
            (std::vector<std::string>{"response 401", "end:HTTP 401: Unauthorized"}));
  const Value response = events("stream-response").at(0);
  EXPECT_FALSE(response.find("ok")->as_bool());
  EXPECT_EQ(text_of(response, "status_text"), "Unauthorized");

  ASSERT_EQ(start("odd", server_url("/status/599")), resolved(ok_answer));
  EXPECT_EQ(end_of("odd"), "end:HTTP 599: Unknown");
}

TEST_F(NetStream, ACharacterSplitBetweenPiecesArrivesWhole) {
  ASSERT_EQ(start("cjk", server_url("/cjk")), resolved(ok_answer));
  EXPECT_EQ(end_of("cjk"), "end:null");
  EXPECT_EQ(joined("cjk"), "你好，世界");
  // It came in more than one piece, each of them text on its own.
  EXPECT_GE(story("cjk").size(), 4u);

  // A piece that is not text is dropped, and the stream goes on.
  ASSERT_EQ(start("mixed", server_url("/mixed")), resolved(ok_answer));
  EXPECT_EQ(end_of("mixed"), "end:null");
  EXPECT_EQ(story("mixed"), (std::vector<std::string>{"response 200", "one ", "two", "end:null"}));
}

TEST_F(NetStream, AnAbortEndsAStalledStreamAtOnceAndASecondFindsNothing) {
  ASSERT_EQ(start("held", server_url("/stall")), resolved(ok_answer));
  ASSERT_TRUE(wait_until([&] { return joined("held") == "first piece"; }));
  const auto aborted_at = std::chrono::steady_clock::now();
  EXPECT_EQ(call("net_abort_stream", R"({"streamId":"held"})"), resolved(ok_answer));
  EXPECT_EQ(end_of("held"), "end:Request aborted");
  EXPECT_LT(std::chrono::steady_clock::now() - aborted_at, 2s);
  EXPECT_EQ(call("net_abort_stream", R"({"streamId":"held"})"),
            resolved(R"({"success":false,"error":"Stream not found"})"));

  // Waiting for a head that does not come.
  ASSERT_EQ(start("mute", server_url("/silent")), resolved(ok_answer));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(call("net_abort_stream", R"({"streamId":"mute"})"), resolved(ok_answer));
  EXPECT_EQ(end_of("mute"), "end:Request aborted");
  EXPECT_EQ(story("mute").size(), 1u);
}

TEST_F(NetStream, CleanupStopsEveryStreamAndEmptiesTheListAtOnce) {
  EXPECT_EQ(call("net_cleanup_streams", "{}"), resolved(ok_answer));
  for (const std::string id : {"a", "b", "c"}) {
    ASSERT_EQ(start(id, server_url("/stall")), resolved(ok_answer));
  }
  ASSERT_TRUE(wait_until([&] {
    return joined("a") + joined("b") + joined("c") == "first piecefirst piecefirst piece";
  }));
  EXPECT_EQ(call("net_list_streams", "{}"),
            resolved(R"({"success":true,"streams":["a","b","c"],"error":null})"));
  EXPECT_EQ(call("net_cleanup_streams", "{}"), resolved(ok_answer));
  EXPECT_EQ(call("net_list_streams", "{}"),
            resolved(R"({"success":true,"streams":[],"error":null})"));
  for (const std::string id : {"a", "b", "c"}) EXPECT_EQ(end_of(id), "end:Request aborted");
}

TEST_F(NetStream, FailuresBeforeTheHeadAndTheTimeLimitInTheBody) {
  ASSERT_EQ(start("zero", server_url("/sse"), R"({"timeout":0})"), resolved(ok_answer));
  EXPECT_TRUE(end_of("zero").starts_with("end:Request failed: "));
  EXPECT_EQ(story("zero").size(), 1u);

  ASSERT_EQ(start("closed", closed_url()), resolved(ok_answer));
  EXPECT_TRUE(end_of("closed").starts_with("end:Request failed: "));
  EXPECT_EQ(story("closed").size(), 1u);

  ASSERT_EQ(start("slow", server_url("/stall"), R"({"timeout":600})"), resolved(ok_answer));
  EXPECT_TRUE(end_of("slow").starts_with("end:Stream error: ")) << end_of("slow");
  EXPECT_EQ(story("slow").front(), "response 200");
  // The stream's entry goes once it has ended.
  EXPECT_TRUE(wait_until([&] {
    return call("net_list_streams", "{}") ==
           resolved(R"({"success":true,"streams":[],"error":null})");
  }));
}

TEST_F(NetStream, AnEarlierStreamUnderAReusedIdLeavesTheLatersEntryInPlace) {
  ASSERT_EQ(start("same", server_url("/sse?n=2&gap=300")), resolved(ok_answer));
  ASSERT_EQ(start("same", server_url("/stall")), resolved(ok_answer));
  ASSERT_TRUE(wait_until([&] { return ended("same"); }));
  EXPECT_EQ(story("same").back(), "end:null");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(call("net_list_streams", "{}"),
            resolved(R"({"success":true,"streams":["same"],"error":null})"));
  EXPECT_EQ(call("net_abort_stream", R"({"streamId":"same"})"), resolved(ok_answer));
  EXPECT_TRUE(wait_until([&] { return story("same").back() == "end:Request aborted"; }));
}

TEST_F(NetStream, AnArgumentThatCannotBeReadRejectsAndStartsNothing) {
  EXPECT_EQ(call("net_stream_fetch", R"({"url":"http://127.0.0.1/"})"),
            rejected("invalid args `streamId` for command `net_stream_fetch`: command "
                     "net_stream_fetch missing required key streamId"));
  EXPECT_FALSE(is_resolved(
      call("net_stream_fetch", R"({"streamId":"x","url":"http://127.0.0.1/","options":[1]})")));
  EXPECT_EQ(call("net_list_streams", "{}"),
            resolved(R"({"success":true,"streams":[],"error":null})"));
  EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace velqo::test
