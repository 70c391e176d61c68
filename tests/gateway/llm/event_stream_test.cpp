#include "gateway/llm/event_stream.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "support/log_capture.hpp"

namespace velqo::gateway::llm {
namespace {

namespace json = core::json;

// The documents a body gives, written compactly, when it arrives in the given pieces.
std::vector<std::string> read_pieces(const std::vector<std::string>& pieces) {
  ClientLog log;
  EventStreamReader reader(log);
  std::vector<json::Value> values;
  for (const std::string& p : pieces) reader.feed(p, values);
  reader.finish(values);
  std::vector<std::string> out;
  for (const json::Value& v : values) out.push_back(json::to_string(v));
  return out;
}

std::vector<std::string> read_body(const std::string& body) {
  return read_pieces({body});
}

struct Case {
  const char* name;
  std::string body;
  std::vector<std::string> values;
};

TEST(LlmEventStreamReader, ReadsDataLinesOnly) {
  const std::vector<Case> cases = {
      {"lines that carry nothing",
       ": a comment\nevent: message\ndata:{\"a\":1}\ndata: [DONE]\n\ndata\n",
       {}},
      {"any JSON document",
       "data: 42\ndata: {\"a\":[1,2]}\ndata: \"text\"\n",
       {"42", "{\"a\":[1,2]}", "\"text\""}},
      {"data after the end marker is still read", "data: [DONE]\ndata: 7\n", {"7"}},
      {"surrounding blanks", "data:   {\"a\":1}  \n", {"{\"a\":1}"}},
      {"one carriage return before the line feed goes", "data: 1\r\ndata: 2\r\r\n", {"1", "2"}},
      {"a carriage return inside a line stays",
       "data: 1\r2\n",
       {"{\"error\":\"Parse error: trailing characters at line 1 column 3\",\"usage\":{}}"}},
      {"an invalid byte becomes U+FFFD",
       "data: \"a\xFF"
       "b\"\n",
       {"\"a\xEF\xBF\xBD"
        "b\""}},
      {"the last line needs no line feed", "data: 5", {"5"}},
      {"an empty body", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_body(c.body), c.values) << c.name;
}

TEST(LlmEventStreamReader, CollectsPayloadsCutAcrossDataLines) {
  const std::vector<Case> cases = {
      {"a cut payload completed by the next data line", "data: [\"a\ndata: \"]\n", {"[\"a\"]"}},
      {"the rest of a cut object does not read on its own",
       "data: {\"a\":\ndata: 1}\ndata: 3\n",
       {"{\"error\":\"Parse error: trailing characters at line 1 column 2\",\"usage\":{}}", "3"}},
      {"a complete line empties the buffer", "data: {\"a\":\ndata: 3\n", {"3"}},
      {"a payload still cut when the body ends",
       "data: {\"a\":\n",
       {"{\"error\":\"Final parse error: EOF while parsing a value at line 1 column 5\","
        "\"usage\":{}}"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_body(c.body), c.values) << c.name;
}

// Ill-formed bytes are replaced by U+FFFD before a payload is read: what it gives, an error and
// its position or a fragment kept for the next data line, is that of the replaced text.
TEST(LlmEventStreamReader, ReadsPayloadsWithIllFormedBytesAsReplacedText) {
  const std::vector<Case> cases = {
      {"a document that reads once replaced",
       "data: {\"a\":\"\xE4\xB8\x96\xFF\xC3\"}\n",
       {"{\"a\":\"\xE4\xB8\x96\xEF\xBF\xBD\xEF\xBF\xBD\"}"}},
      {"the error points into the replaced text",
       "data: {\"a\":\"\xFF\xFF\"x}\n",
       {"{\"error\":\"Parse error: expected `,` or `}` at line 1 column 14\",\"usage\":{}}"}},
      {"a payload that is cut short only once replaced waits for the next line",
       "data: [\"\xFF\ndata: \"]\n",
       {"[\"\xEF\xBF\xBD\"]"}},
      {"and is read at the end of the body",
       "data: {\"a\":\"\xFF",
       {"{\"error\":\"Final parse error: EOF while parsing a string at line 1 column 9\","
        "\"usage\":{}}"}},
      {"a character cut between two data lines is not joined",
       "data: [\"\xE4\xB8\ndata: \x96\"]\n",
       {"{\"error\":\"Parse error: expected value at line 1 column 1\",\"usage\":{}}"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_body(c.body), c.values) << c.name;
}

TEST(LlmEventStreamReader, LogsPayloadsThatDoNotRead) {
  velqo::test::LogCapture logs{"app::llm::openai_api"};
  EXPECT_EQ(read_body("data: \ndata: {\"a\":\ndata: }\n"),
            std::vector<std::string>{
                "{\"error\":\"Parse error: expected value at line 1 column 1\",\"usage\":{}}"});
  EXPECT_EQ(logs.texts("error"),
            (std::vector<std::string>{
                "Error parsing chunk: EOF while parsing a value at line 1 column 0",
                "Error parsing chunk: EOF while parsing a value at line 1 column 5",
                "Error parsing chunk: expected value at line 1 column 1",
            }));
}

std::vector<std::string> texts_of(const std::vector<json::Value>& values) {
  std::vector<std::string> texts;
  for (const json::Value& v : values) texts.push_back(json::to_string(v));
  return texts;
}

TEST(LlmEventStreamReader, ReadErrorBecomesAnErrorObjectAndReadingGoesOn) {
  velqo::test::LogCapture logs{"app::llm::openai_api"};
  ClientLog log;
  const std::string reset = "Recv failure: Connection reset by peer";
  {
    EventStreamReader reader(log);
    std::vector<json::Value> values;
    reader.feed("data: 1\n", values);
    reader.read_error(reset, values);
    reader.feed("data: 3\n", values);
    reader.finish(values);
    EXPECT_EQ(
        texts_of(values),
        (std::vector<std::string>{
            "1", R"({"error":"Stream error: Recv failure: Connection reset by peer","usage":{}})",
            "3"}));
  }
  EXPECT_EQ(logs.texts("error").front(), "Error reading stream: " + reset);
}

// A failure cuts the body in the middle of a line: the unfinished line is read first, as the
// last line of what arrived, and only then is the failure reported.
TEST(LlmEventStreamReader, AnUnfinishedLineIsReadBeforeTheReadError) {
  const std::string stream_error =
      R"({"error":"Stream error: Recv failure: Connection reset by peer","usage":{}})";
  struct Case {
    const char* name;
    std::string body;  // before the failure
    std::vector<std::string> values;
    std::vector<std::string> errors;  // logged
  };
  const std::vector<Case> cases = {
      {"a whole document",
       "data: 1\ndata: 2",
       {"1", "2", stream_error},
       {"Error reading stream: Recv failure: Connection reset by peer"}},
      {"a document that does not read",
       "data: 1\ndata: 2}",
       {"1", R"({"error":"Parse error: trailing characters at line 1 column 2","usage":{}})",
        stream_error},
       {"Error parsing chunk: trailing characters at line 1 column 2",
        "Error reading stream: Recv failure: Connection reset by peer"}},
      {"a document cut short: its text waits in the fragment buffer for the end",
       "data: 1\ndata: [2,",
       {"1", stream_error,
        R"({"error":"Final parse error: EOF while parsing a value at line 1 column 3","usage":{}})"},
       {"Error parsing chunk: EOF while parsing a value at line 1 column 3",
        "Error reading stream: Recv failure: Connection reset by peer",
        "Error parsing final buffer: EOF while parsing a value at line 1 column 3"}},
      {"the end of a document begun on an earlier line",
       "data: [\"a\ndata: \"]",
       {"[\"a\"]", stream_error},
       {"Error parsing chunk: EOF while parsing a string at line 1 column 3",
        "Error reading stream: Recv failure: Connection reset by peer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velqo::test::LogCapture logs{"app::llm::openai_api"};
    ClientLog log;
    EventStreamReader reader(log);
    std::vector<json::Value> values;
    reader.feed(c.body, values);
    reader.read_error("Recv failure: Connection reset by peer", values);
    reader.finish(values);
    EXPECT_EQ(texts_of(values), c.values);
    EXPECT_EQ(logs.texts("error"), c.errors);
  }
}

// However the network cuts the body, the reader gives what the whole body gives: lines and
// UTF-8 characters cut between two reads are read whole.
TEST(LlmEventStreamReader, PiecesCutAnywhereReadAsTheWholeBody) {
  const std::string body =
      ": keep-alive\r\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"世界 👋 ünï\"}}]}\r\n\r\n"
      "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"…\"}}]}\n\n"
      "data: [DONE]\n";
  const std::vector<std::string> whole = read_body(body);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_NE(whole[0].find("世界 👋 ünï"), std::string::npos);

  for (std::size_t cut = 1; cut < body.size(); ++cut) {
    EXPECT_EQ(read_pieces({body.substr(0, cut), body.substr(cut)}), whole) << "cut at " << cut;
  }
  std::vector<std::string> bytes;
  for (char c : body) bytes.emplace_back(1, c);
  EXPECT_EQ(read_pieces(bytes), whole);
}

}  // namespace
}  // namespace velqo::gateway::llm
