// The pipe's framing: messages end at NUL bytes and may arrive cut anywhere.
#include <gtest/gtest.h>

#include "platform/chromium/devtools_pipe.h"

namespace quelo::platform::chromium {
namespace {

using Messages = std::vector<std::string>;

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
      {"the end of one and the start of the next", {"{\"a\":1", "}\0{\"b\""s, ":2}\0"s}, {"{\"a\":1}", "{\"b\":2}"}, 0},
      {"a message not yet ended stays", {"{\"a\":1}\0{\"b\""s}, {"{\"a\":1}"}, 4},
      {"an empty message between two NULs", {"\0\0"s}, {"", ""}, 0},
  };
  for (const Case& test : cases) {
    PipeFraming framing;
    Messages got;
    for (const std::string& read : test.reads) {
      for (auto& message : framing.feed(read)) got.push_back(std::move(message));
    }
    EXPECT_EQ(got, test.expected) << test.what;
    EXPECT_EQ(framing.pending(), test.left) << test.what;
  }
}

TEST(PipeFraming, AFramedMessageEndsWithOneNulAndCarriesNulsEscaped) {
  const std::string framed = frame_message({{"text", std::string("a\0b", 3)}});
  ASSERT_FALSE(framed.empty());
  EXPECT_EQ(framed.back(), '\0');
  EXPECT_EQ(framed.find('\0'), framed.size() - 1);
  PipeFraming framing;
  const auto back = framing.feed(framed);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(back.front())["text"], std::string("a\0b", 3));
}

TEST(PipeFraming, TextThatIsNotUtf8StillTravels) {
  const std::string framed = frame_message({{"text", std::string("ok \xff end")}});
  EXPECT_NE(framed.find("end"), std::string::npos);
}

}  // namespace
}  // namespace quelo::platform::chromium
