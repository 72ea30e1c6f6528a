// The pipe's framing: messages end at NUL bytes and may arrive cut anywhere.
#include <gtest/gtest.h>

#include "platform/chromium/devtools_pipe.h"

namespace quelo::platform::chromium {
namespace {

using Messages = std::vector<std::string>;

// pending() is the count of bytes held after the last NUL; in the fifth case the unfinished "{"b""
// leaves 4.
TEST(PipeFraming, CutsAtEachNulWhateverTheReads) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    Messages expected;
    std::size_t left;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"one whole message", {"{\"id\":1}\0"s}, {"{\"id\":1}"}, 0},
      {"two in one read", {"{\"a\":1}\0{\"b\":2}\0"s}, {"{\"a\":1}", "{\"b\":2}"}, 0},
      {"one cut in three reads", {"{\"a\"", ":1", "}\0"s}, {"{\"a\":1}"}, 0},
      {"the end of one and the start of the next",
       {"{\"a\":1", "}\0{\"b\""s, ":2}\0"s},
       {"{\"a\":1}", "{\"b\":2}"},
       0},
      {"a message not yet ended stays", {"{\"a\":1}\0{\"b\""s}, {"{\"a\":1}"}, 4},
      {"an empty message between two NULs", {"\0\0"s}, {"", ""}, 0},
  };
  for (const Case& test : cases) {
    // A new framer per case, so bytes held over from one case cannot join the next.
    PipeFraming framing;
    Messages got;
    for (const std::string& read : test.reads) {
      for (auto& message : framing.feed(read)) got.push_back(std::move(message.text));
    }
    EXPECT_EQ(got, test.expected) << test.what;
    EXPECT_EQ(framing.pending(), test.left) << test.what;
  }
}

TEST(PipeFraming, AFramedMessageEndsWithOneNulAndCarriesNulsEscaped) {
  // The embedded NUL must travel escaped inside the JSON text, so the only raw NUL is the final
  // terminator; feeding the frame back gives one message with the three-byte string intact.
  const std::string framed = frame_message({{"text", std::string("a\0b", 3)}});
  ASSERT_FALSE(framed.empty());
  EXPECT_EQ(framed.back(), '\0');
  EXPECT_EQ(framed.find('\0'), framed.size() - 1);
  PipeFraming framing;
  const auto back = framing.feed(framed);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(back.front().text)["text"], std::string("a\0b", 3));
}

// A message longer than the limit is never held whole: its head is kept, the rest dropped as it comes, and
// the next message is cut as usual, whatever the reads.
TEST(PipeFraming, AMessageOverTheLimitIsSkippedAndTheNextStillArrives) {
  using namespace std::string_literals;
  // Over 5000 bytes against a limit of 1000, so the middle message is certain to exceed it.
  const std::string huge = "{\"id\":7,\"result\":\"" + std::string(5000, 'x') + "\"}";
  const std::string stream = "{\"a\":1}\0"s + huge + "\0"s + "{\"b\":2}\0"s;
  // Reads of 1, 7 and 100 bytes cut the stream at every kind of boundary, including inside the
  // terminators; the last size feeds it in one read.
  for (const std::size_t read_size : {std::size_t{1}, std::size_t{7}, std::size_t{100}, stream.size()}) {
    PipeFraming framing(1000);
    std::vector<FramedMessage> got;
    std::size_t most_held = 0;
    for (std::size_t at = 0; at < stream.size(); at += read_size) {
      for (auto& message : framing.feed(std::string_view(stream).substr(at, read_size)))
        got.push_back(std::move(message));
      // The largest amount held after any read, checked against the limit below.
      most_held = std::max(most_held, framing.pending());
    }
    ASSERT_EQ(got.size(), 3u) << read_size;
    EXPECT_EQ(got[0], (FramedMessage{"{\"a\":1}", true}));
    // The oversized message still arrives as one entry, marked not whole; its head of at most 1000
    // bytes keeps the leading "id":7.
    EXPECT_FALSE(got[1].whole);
    EXPECT_TRUE(got[1].text.starts_with("{\"id\":7,")) << got[1].text;
    EXPECT_LE(got[1].text.size(), 1000u);
    EXPECT_EQ(got[2], (FramedMessage{"{\"b\":2}", true}));
    EXPECT_LE(most_held, 1000u) << read_size;
  }
}

TEST(PipeFraming, TextThatIsNotUtf8StillTravels) {
  // The 0xff byte is not valid UTF-8, yet framing goes on and the text after it is still in the
  // output.
  const std::string framed = frame_message({{"text", std::string("ok \xff end")}});
  EXPECT_NE(framed.find("end"), std::string::npos);
}

}  // namespace
}  // namespace quelo::platform::chromium
